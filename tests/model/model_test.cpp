/*
 * Writes block records into memory, loads them back and checks the tree of Blocks that results,
 * then the summary text print_block makes of such trees. Most loader tests describe blocks as
 * specs, turn them into file bytes and hand those to the loader; where the links between blocks
 * matter, the tree is folded into one line of text to compare. HitMap is also built directly, for
 * sums that overflow and arrays that do not fit together. One summary test assembles its tree by
 * hand, without the loader.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "model/block.h"
#include "model/result_loader.h"
#include "model/summary.h"
#include "resultwriter/result_writer.h"
#include "worked_example.h"

namespace zemlo {
namespace {

using tools::BlockSpec;
using tools::MapSpec;
using tools::ResultFileWriter;

// The bytes of a result file holding `blocks`, read from memory.
std::string result_bytes(const std::vector<BlockSpec>& blocks, int level = 0) {
  std::ostringstream out;
  ResultFileWriter writer(out);
  for (const BlockSpec& block : blocks) writer.add_block(block, level);
  return out.str();
}

bool load_bytes(Block& root, const std::string& bytes) {
  // The size travels with the pointer because the bytes can hold NULs, as the two-byte version in
  // the failure test does.
  return load_result_bytes(root, bytes.data(), bytes.size());
}

BlockSpec block_record(uint32_t id, uint32_t parent, std::string name, uint8_t type = 0) {
  BlockSpec b;
  b.id = id;
  b.parent_id = parent;
  b.name = std::move(name);
  b.type = type;
  return b;
}

// The tree as "name(child,child)" text, for compact expectations.
std::string shape(const Block& block) {
  // This recurses once per level, so it suits shallow trees; the test with 300,000 levels counts
  // lines of the printed summary instead.
  std::string text = block.name();
  // A leaf is its bare name, without parentheses, so an unnamed root without children gives the
  // empty string that the NoRootRecord case expects.
  if (block.children().empty()) return text;
  text += "(";
  for (size_t i = 0; i < block.children().size(); ++i) {
    if (i) text += ",";
    text += shape(*block.children()[i]);
  }
  return text + ")";
}

std::string load_shape(const std::vector<BlockSpec>& blocks) {
  Block root;
  // EXPECT is used because gtest's ASSERT macros need a function returning void. After a failed
  // load the shape is still compared, which adds a second failure message.
  EXPECT_TRUE(load_bytes(root, result_bytes(blocks)));
  return shape(root);
}

// Block 4 is read after 3 but belongs to 2, so c appears inside a, while the children of the root
// keep the order of their records: a, b, d.
TEST(LoaderTest, LinksBlocksByParentIdInFileOrder) {
  EXPECT_EQ(load_shape({block_record(1, 0, "root"), block_record(2, 1, "a"),
                        block_record(3, 1, "b"), block_record(4, 2, "c"), block_record(5, 1, "d")}),
            "root(a(c),b,d)");
}

struct ShapeCase {
  std::string name;
  std::vector<BlockSpec> blocks;
  std::string shape;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class LoaderShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(LoaderShapes, BuildsThisTree) { EXPECT_EQ(load_shape(GetParam().blocks), GetParam().shape); }

// A dropped block takes its descendants with it: in ParentZeroIgnored, x is linked to lost, which
// hangs nowhere, so neither shows. In OrphansReferringToEachOther, 5 waits for 6 and 6 names 5, so
// the pair never reaches the root, yet the load still succeeds. Case names go to gtest unchanged
// and must consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, LoaderShapes,
    ::testing::Values(
        // Without a "root" record the root stays empty but still adopts by id.
        ShapeCase{"NoRootRecord", {block_record(1, 0, "top"), block_record(2, 7, "x")}, ""},
        ShapeCase{"RootWithParentIdStillRoot",
                  {block_record(9, 5, "root"), block_record(2, 9, "a")},
                  "root(a)"},
        ShapeCase{"RootIsCaseSensitive",
                  {block_record(1, 0, "root"), block_record(2, 1, "Root")},
                  "root(Root)"},
        ShapeCase{"ParentZeroIgnored",
                  {block_record(1, 0, "root"), block_record(2, 0, "lost"), block_record(3, 2, "x")},
                  "root"},
        // The later block registered under an id takes the later children.
        ShapeCase{"DuplicateIds",
                  {block_record(1, 0, "root"), block_record(2, 1, "first"), block_record(3, 2, "x"),
                   block_record(2, 1, "second"), block_record(4, 2, "y")},
                  "root(first(x),second(y))"},
        // A block whose parent comes later waits for it; one whose parent
        // never comes is dropped.
        ShapeCase{"ParentLaterInFile",
                  {block_record(1, 0, "root"), block_record(3, 2, "early"),
                   block_record(4, 3, "earlier-grandchild"), block_record(2, 1, "parent"),
                   block_record(5, 2, "late")},
                  "root(parent(early(earlier-grandchild),late))"},
        ShapeCase{
            "ParentNeverInFile",
            {block_record(1, 0, "root"), block_record(3, 99, "orphan"), block_record(2, 1, "a")},
            "root(a)"},
        ShapeCase{"OrphansReferringToEachOther",
                  {block_record(1, 0, "root"), block_record(5, 6, "p"), block_record(6, 5, "q")},
                  "root"}),
    [](const auto& info) { return info.param.name; });

// Ids in runs index an array that grows with them; ids far beyond it wait in
// a table of their own until the array reaches them. Blocks link alike either
// way, also to a parent whose id moved into the array in between.
TEST(LoaderTest, IdsFarApartAndInRunsLinkAlike) {
  // The far ids and 20,000 come before the run, so they are registered while the ids read so far
  // are few. UINT32_MAX is included as the largest id a record can hold.
  std::vector<BlockSpec> blocks{block_record(1, 0, "root"), block_record(4'000'000'000u, 1, "far"),
                                block_record(20'000, 1, "mid"),
                                block_record(UINT32_MAX, 4'000'000'000u, "under-far")};
  for (uint32_t id = 2; id < 30'000; ++id) {
    // Id 20,000 is already taken by mid; writing it again would make a duplicate, which would then
    // adopt under-mid in its place.
    if (id != 20'000) blocks.push_back(block_record(id, 1, "run"));
  }
  blocks.push_back(block_record(30'000, 20'000, "under-mid"));
  blocks.push_back(block_record(30'001, UINT32_MAX, "under-under-far"));
  Block root;
  ASSERT_TRUE(load_bytes(root, result_bytes(blocks)));
  // The run covers ids 2 to 29,999, which are 29,998 ids, less 20,000 makes 29,997. The 2 added
  // are far and mid; the two blocks written last hang deeper in the tree.
  ASSERT_EQ(root.children().size(), 2u + 29'997u);
  EXPECT_EQ(shape(*root.children()[0]), "far(under-far(under-under-far))");
  EXPECT_EQ(shape(*root.children()[1]), "mid(under-mid)");
  EXPECT_EQ(root.children().back()->id(), 29'999u);
}

TEST(LoaderTest, CopiesEveryFieldOfARecord) {
  BlockSpec root = block_record(1, 0, "root", 1);
  root.instances = 3;
  // The value needs more than 32 bits, so a counter cut to 32 bits on the way would come back as
  // 0.
  root.instructions = 1ull << 50;
  root.callstack = {{0x1000, 1}, {0x2000, 2}};
  root.maps.push_back(MapSpec{2, 8, 3, {1, 2, 3, 4}, {5, 6}, {7, 8}});
  // A map of side 0 has no cells or edges but must still come back as a map, with zeros for its
  // sum and its maximum.
  root.maps.push_back(MapSpec{0, 64, 6, {}, {}, {}});
  // The explicit length 5 keeps the NUL and what follows it in the written name; without it the
  // string would end at "ab" before reaching the writer.
  BlockSpec odd = block_record(2, 1, std::string("ab\0cd", 5), 200);
  Block tree;
  ASSERT_TRUE(load_bytes(tree, result_bytes({root, odd}, 6)));
  EXPECT_EQ(tree.id(), 1u);
  EXPECT_EQ(tree.type(), Task);
  EXPECT_EQ(tree.instances(), 3u);
  EXPECT_EQ(tree.instructions(), 1ull << 50);
  ASSERT_EQ(tree.callstack().size(), 2u);
  EXPECT_EQ(tree.callstack()[1].value64, 0x2000u);
  EXPECT_EQ(tree.callstack()[1].value32, 2u);
  ASSERT_EQ(tree.maps().size(), 2u);
  const HitMap& map = *tree.maps()[0];
  EXPECT_EQ(map.side(), 2u);
  EXPECT_EQ(map.addr_size(), 8u);
  EXPECT_EQ(map.scale_shift(), 3);
  // 1 + 2 + 3 + 4 makes 10 hits. Cells lie row by row, so cell(1, 0) below is entry 1 × 2 + 0 = 2
  // of the list, the value 3.
  EXPECT_EQ(map.hits(), 10u);
  EXPECT_EQ(map.max_cell(), 4u);
  EXPECT_EQ(map.cell(1, 0), 3u);
  EXPECT_EQ(std::vector<uint64_t>(map.edge_list_1().begin(), map.edge_list_1().end()),
            (std::vector<uint64_t>{5, 6}));
  const HitMap& empty = *tree.maps()[1];
  EXPECT_EQ(empty.side(), 0u);
  EXPECT_EQ(empty.hits(), 0u);
  EXPECT_EQ(empty.max_cell(), 0u);
  ASSERT_EQ(tree.children().size(), 1u);
  EXPECT_EQ(tree.children()[0]->name(), "ab");  // up to the first NUL
  EXPECT_EQ(tree.children()[0]->type(), 200);
}

// The two records differ in both the number of maps and the address size, so maps that were
// appended or kept from the first would show. Block a is read between them and must stay linked.
TEST(LoaderTest, SecondRootRecordReplacesMapsAndKeepsChildren) {
  BlockSpec first = block_record(1, 0, "root");
  first.maps.assign(2, MapSpec{1, 1, 0, {1}, {}, {}});
  BlockSpec second = block_record(1, 0, "root");
  second.maps.assign(1, MapSpec{1, 4, 0, {1}, {}, {}});
  Block root;
  ASSERT_TRUE(load_bytes(root, result_bytes({first, block_record(2, 1, "a"), second})));
  ASSERT_EQ(root.maps().size(), 1u);
  EXPECT_EQ(root.maps()[0]->addr_size(), 4u);
  EXPECT_EQ(root.children().size(), 1u);
}

TEST(LoaderTest, HitsWrapOnOverflow) {
  // The sum is taken modulo 2^64, so 2^64 - 1 plus 2 gives 1. The maximum looks at single cells
  // and does not wrap.
  HitMap map({~0ull, 2, 0, 0}, {0, 0}, {0, 0}, 1, 0);
  EXPECT_EQ(map.hits(), 1u);
  EXPECT_EQ(map.max_cell(), ~0ull);
}

// Every map holds exactly side × side cells: arrays that disagree make an
// empty map rather than one that reads past its cells.
TEST(HitMapTest, ArraysThatDisagreeMakeAnEmptyMap) {
  const std::vector<uint64_t> two{1, 1};
  // Edge lists of two entries call for side 2 and so four cells; three and five cells miss that
  // from either side.
  for (const auto& cells : {std::vector<uint64_t>{5, 5, 5}, std::vector<uint64_t>(5, 5)}) {
    HitMap map(cells, two, two, 8, 0);
    EXPECT_EQ(map.side(), 0u);
    EXPECT_TRUE(map.cells().empty());
    EXPECT_EQ(map.hits(), 0u);
  }
  // Here the four cells would fit side 2, but the first edge list has one entry, so the edges are
  // checked as well as the cells.
  HitMap short_edges({5, 5, 5, 5}, {1}, two, 8, 0);
  EXPECT_EQ(short_edges.side(), 0u);
  HitMap agreeing({5, 5, 5, 5}, two, two, 8, 0);
  EXPECT_EQ(agreeing.side(), 2u);
  EXPECT_EQ(agreeing.hits(), 20u);
}

TEST(LoaderTest, LoadFailuresLeaveTheRootAsCreated) {
  Block root;
  EXPECT_FALSE(load_result_file(root, "/nonexistent/result.zres"));
  // The length is given because the literal holds a NUL. The same root goes through both failures,
  // so the checks below cover what either may have left behind.
  EXPECT_FALSE(load_bytes(root, std::string("\x02\x00", 2)));
  EXPECT_EQ(root.id(), 0u);
  EXPECT_EQ(root.type(), Site);
  EXPECT_EQ(root.name(), "");
  EXPECT_TRUE(root.children().empty());
}

// A chain far deeper than any call stack could recurse.
TEST(LoaderTest, VeryDeepTreesLoadPrintAndFree) {
  constexpr uint32_t kDepth = 300000;
  std::vector<BlockSpec> chain{block_record(1, 0, "root")};
  // Each block names the one before it as parent, which makes one branch of 300,000 blocks.
  for (uint32_t id = 2; id <= kDepth; ++id) chain.push_back(block_record(id, id - 1, ""));
  // The root lives on the heap so that the reset at the end frees the whole chain inside the test,
  // where a recursive destructor would run out of stack.
  auto root = std::make_unique<Block>();
  ASSERT_TRUE(load_bytes(*root, result_bytes(chain)));
  std::ostringstream text;
  print_block(text, *root);
  const std::string out = text.str();
  size_t blocks = 0;
  // The heading appears once per block, so counting it shows that printing reached the bottom of
  // the chain.
  for (size_t at = out.find("Block ID:"); at != std::string::npos;
       at = out.find("Block ID:", at + 1))
    ++blocks;
  EXPECT_EQ(blocks, kDepth);
  root.reset();
}

TEST(SummaryTest, PrintsTheWorkedExampleExactly) {
  Block root;
  ASSERT_TRUE(load_bytes(root, result_bytes(testing::worked_example_blocks())));
  std::ostringstream text;
  print_block(text, root);
  EXPECT_EQ(text.str(), testing::kWorkedExampleSummary);
}

TEST(SummaryTest, PrintsDepthFirstWithPerBlockMapNumbers) {
  Block root;
  // 5 stands for a type without a name, which must print as Unknown. The root's id and name stay
  // as created, 0 and empty.
  root.set_type(5);
  Block& a = root.add_child(std::make_unique<Block>());
  a.set_id(2);
  a.set_name("a");
  // The empty map takes number 0, so the map with hits after it must print as #1.
  a.add_map(std::make_unique<HitMap>());
  // The address size is the largest 32-bit value; printed as a signed number it would show as -1.
  a.add_map(std::make_unique<HitMap>(std::vector<uint64_t>{7}, std::vector<uint64_t>{0},
                                     std::vector<uint64_t>{0}, 4294967295u, 0));
  Block& a_child = a.add_child(std::make_unique<Block>());
  a_child.set_id(3);
  a_child.add_map(std::make_unique<HitMap>());
  // add_child returns the block it took over, so the id can be set on it in the same statement.
  root.add_child(std::make_unique<Block>()).set_id(4);

  std::ostringstream text;
  print_block(text, root);
  const std::string out = text.str();
  EXPECT_NE(out.find("Block type:                     Unknown\n"), std::string::npos);
  EXPECT_NE(out.find("Block name:                     \n"), std::string::npos);
  // Blocks in pre-order: root (0), 2, 3, then 4.
  const size_t id2 = out.find("Block ID:                       2\n");
  // Block 3 is a child of 2, so pre-order puts it before 4, the root's second child; a walk level
  // by level would print 4 first.
  const size_t id3 = out.find("Block ID:                       3\n");
  const size_t id4 = out.find("Block ID:                       4\n");
  EXPECT_LT(id2, id3);
  EXPECT_LT(id3, id4);
  EXPECT_NE(
      out.find("  - map #1:\n           address size = 4294967295\n           hits         = 7\n"),
      std::string::npos);
  // Map numbers start again at 0 in block 3.
  EXPECT_NE(out.find("  - map #0:", id3), std::string::npos);
  // The last block printed is 4, which has no maps, so the text ends in a 0 and two empty lines.
  EXPECT_EQ(out.substr(out.size() - 4), "0\n\n\n");
}

}  // namespace
}  // namespace zemlo
