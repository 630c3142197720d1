// Which blocks of two trees are the same block: names as the collector
// writes them, place records, sibling order, and the union of two trees.
#include "compare/block_matching.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "compare/comparison.h"

namespace zemlo {
namespace {

TEST(LoopName, ReadsWhatTheCollectorWrites) {
  const auto full = parse_loop_name("s loop 1a in ns::f<int, long> at src/app.c:42 (app+0x1a2b)");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->number, "1a");
  EXPECT_EQ(full->function, "ns::f<int, long>");
  EXPECT_EQ(full->file, "src/app.c");
  EXPECT_EQ(full->line, 42u);

  const auto no_line = parse_loop_name("s loop 0 in work (libx.so+0x10)");
  ASSERT_TRUE(no_line);
  EXPECT_EQ(no_line->function, "work");
  EXPECT_FALSE(no_line->line);
  const auto no_symbol = parse_loop_name("s loop 3 (app+0x99)");
  ASSERT_TRUE(no_symbol);
  EXPECT_EQ(no_symbol->function, "");

  for (const char* other :
       {"s loop", "s loop x in f (app+0x1)", "t loop 1 in f (app+0x1)", "s loop 1 in f at a.c:3",
        "s loop 1 junk (app+0x1)", "s parse record"}) {
    EXPECT_FALSE(parse_loop_name(other)) << other;
  }
}

Block& add_block(Block& parent, int32_t type, std::string name, BlockPlace* place = nullptr) {
  auto block = std::make_unique<Block>();
  block->set_type(type);
  block->set_name(std::move(name));
  if (place) block->set_place(std::make_unique<const BlockPlace>(*place));
  return parent.add_child(std::move(block));
}

BlockPlace place(std::string function, std::string file, uint64_t line) {
  BlockPlace place;
  place.function = std::move(function);
  place.file = std::move(file);
  place.line = line;
  return place;
}

struct PairCase {
  const char* name;
  int32_t type_a;
  std::string name_a;
  std::optional<BlockPlace> place_a;
  int32_t type_b;
  std::string name_b;
  std::optional<BlockPlace> place_b;
  bool same;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class BlockPairs : public ::testing::TestWithParam<PairCase> {};

// Two blocks, each the only child of a root: matched or not.
TEST_P(BlockPairs, MatchByWhatTheyAre) {
  const PairCase& c = GetParam();
  Block before, after;
  BlockPlace a = c.place_a.value_or(BlockPlace());
  BlockPlace b = c.place_b.value_or(BlockPlace());
  add_block(before, c.type_a, c.name_a, c.place_a ? &a : nullptr);
  add_block(after, c.type_b, c.name_b, c.place_b ? &b : nullptr);
  const std::vector<BlockPair> pairs = match_trees(before, after);
  ASSERT_EQ(pairs.size(), c.same ? 2u : 3u);
  EXPECT_TRUE(pairs[0].matched());
  EXPECT_EQ(pairs[1].matched(), c.same);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockPairs,
    ::testing::Values(
        PairCase{"a loop at another address", Site, "s loop 2 in f at a.c:10 (app+0x1000)",
                 std::nullopt, Site, "s loop 2 in f at a.c:10 (app+0x2040)", std::nullopt, true},
        PairCase{"a loop in a renamed module", Site, "s loop 2 in f at a.c:10 (old+0x10)",
                 std::nullopt, Site, "s loop 2 in f at a.c:10 (new+0x10)", std::nullopt, true},
        PairCase{"a loop of another number", Site, "s loop 2 in f at a.c:10 (app+0x10)",
                 std::nullopt, Site, "s loop 3 in f at a.c:10 (app+0x10)", std::nullopt, true},
        PairCase{"loops of other files", Site, "s loop 2 in f at a.c:10 (app+0x10)", std::nullopt,
                 Site, "s loop 2 in f at b.c:10 (app+0x10)", std::nullopt, false},
        PairCase{"an inlined copy: the innermost function of its place", Site,
                 "s loop 0 in kernel at k.c:7 (app+0x10)", place("kernel", "k.c", 7), Site,
                 "s loop 5 in kernel at k.c:7 (app+0x90)", place("kernel", "/src/k.c", 7), true},
        PairCase{"loops without places, in order", Site, "s loop 2 (app+0x10)", std::nullopt, Site,
                 "s loop 7 (app+0x80)", std::nullopt, true},
        PairCase{"loops of other functions", Site, "s loop 2 in f at a.c:10 (app+0x10)",
                 std::nullopt, Site, "s loop 2 in g at a.c:10 (app+0x10)", std::nullopt, false},
        PairCase{"a loop whose line moved", Site, "s loop 2 in f at a.c:10 (app+0x10)",
                 std::nullopt, Site, "s loop 2 in f at a.c:14 (app+0x10)", std::nullopt, true},
        PairCase{"the place record's file with its folders", Site,
                 "s loop 0 in f at a.c:10 (app+0x10)", place("f", "/src/a.c", 10), Site,
                 "s loop 0 in f at a.c:10 (app+0x99)", place("f", "/build/a.c", 10), true},
        PairCase{"a region at another address", Task, "t load at app.c:5",
                 place("main", "app.c", 5), Task, "t load at app.c:5", place("main", "app.c", 5),
                 true},
        PairCase{"a region whose line moved", Task, "t load at app.c:5", std::nullopt, Task,
                 "t load at app.c:9", std::nullopt, true},
        PairCase{"a region of another kind, by name alone", Task, "t load at app.c:5", std::nullopt,
                 Site, "s load at app.c:5", std::nullopt, true},
        PairCase{"regions of other names", Task, "t load", std::nullopt, Task, "t save",
                 std::nullopt, false},
        PairCase{"a region and a loop", Site, "s loop 1 in f (app+0x10)", std::nullopt, Site,
                 "s loop 1 in f", std::nullopt, false}));

// Siblings pair at the most specific level first: a loop whose line moved
// does not take the place of one that stayed.
TEST(MatchSiblings, MostSpecificLevelFirstAndInOrder) {
  auto identity = [](const char* name) { return block_identity(Site, name, nullptr); };
  const std::vector<BlockIdentity> before = {identity("s loop 1 in f at a.c:10 (app+0x10)"),
                                             identity("s loop 1 in f at a.c:20 (app+0x30)"),
                                             identity("s step"), identity("s step"),
                                             identity("s gone")};
  const std::vector<BlockIdentity> after = {identity("s step"),
                                            identity("s loop 1 in f at a.c:21 (app+0x32)"),
                                            identity("s loop 1 in f at a.c:10 (app+0x11)"),
                                            identity("s step"),
                                            identity("s step"),
                                            identity("s new")};
  std::vector<const BlockIdentity*> b, a;
  for (const auto& id : before) b.push_back(&id);
  for (const auto& id : after) a.push_back(&id);
  EXPECT_EQ(match_siblings(b, a), (std::vector<size_t>{2, 1, 0, 3, kUnmatched, kUnmatched}));
}

struct SiblingCase {
  const char* name;
  std::vector<std::string> before, after;
  std::vector<size_t> match;  // for each of `after`
  std::vector<bool> moved;    // for each of `after`
};

void PrintTo(const SiblingCase& c, std::ostream* os) { *os << c.name; }

class LoopSiblings : public ::testing::TestWithParam<SiblingCase> {};

// Loops pair by place, whatever their numbers; those left over pair by
// nest position within their function, the extra ones of one side being
// the first in line order (an edit moves the lines below it only).
TEST_P(LoopSiblings, PairByPlaceThenByNestPosition) {
  const SiblingCase& c = GetParam();
  std::vector<BlockIdentity> before, after;
  for (const std::string& name : c.before) before.push_back(block_identity(Site, name, nullptr));
  for (const std::string& name : c.after) after.push_back(block_identity(Site, name, nullptr));
  std::vector<const BlockIdentity*> b, a;
  for (const auto& id : before) b.push_back(&id);
  for (const auto& id : after) a.push_back(&id);
  std::vector<bool> moved;
  EXPECT_EQ(match_siblings(b, a, &moved), c.match);
  EXPECT_EQ(moved, c.moved);
}

constexpr size_t kNone = kUnmatched;

INSTANTIATE_TEST_SUITE_P(
    Cases, LoopSiblings,
    ::testing::Values(
        // scan '*' numbers loops across the file: without g's loops, h's
        // loops have other numbers.
        SiblingCase{"without one function's loops",
                    {"s loop 0 in f at a.c:3 (app+0x10)", "s loop 1 in g at a.c:9 (app+0x40)",
                     "s loop 2 in g at a.c:12 (app+0x60)", "s loop 3 in h at a.c:20 (app+0x90)",
                     "s loop 4 in h at a.c:22 (app+0xa0)"},
                    {"s loop 0 in f at a.c:3 (app+0x10)", "s loop 1 in h at a.c:20 (app+0x70)",
                     "s loop 2 in h at a.c:22 (app+0x80)"},
                    {0, 3, 4},
                    {false, false, false}},
        // The loop of lines 10 to 13 removed: the next one moved from line
        // 16 to 12, nearer the removed one than to its own line.
        SiblingCase{"a loop removed above another",
                    {"s loop 0 in f at a.c:4 (app+0x10)", "s loop 1 in f at a.c:10 (app+0x30)",
                     "s loop 2 in f at a.c:16 (app+0x50)"},
                    {"s loop 0 in f at a.c:4 (app+0x10)", "s loop 1 in f at a.c:12 (app+0x30)"},
                    {0, 2},
                    {false, true}},
        SiblingCase{"a loop added above another",
                    {"s loop 0 in f at a.c:4 (app+0x10)", "s loop 1 in f at a.c:12 (app+0x30)"},
                    {"s loop 0 in f at a.c:4 (app+0x10)", "s loop 1 in f at a.c:10 (app+0x30)",
                     "s loop 2 in f at a.c:18 (app+0x50)"},
                    {0, kNone, 1},
                    {false, false, true}},
        SiblingCase{"lines moved, the same loops",
                    {"s loop 1 in f at a.c:20 (app+0x30)", "s loop 0 in f at a.c:10 (app+0x10)"},
                    {"s loop 0 in f at a.c:12 (app+0x10)", "s loop 1 in f at a.c:22 (app+0x30)"},
                    {1, 0},
                    {true, true}},
        SiblingCase{"no pairing across functions",
                    {"s loop 0 in f at a.c:10 (app+0x10)"},
                    {"s loop 0 in g at a.c:10 (app+0x10)", "s loop 1 in f2 at a.c:10 (app+0x10)"},
                    {kNone, kNone},
                    {false, false}}));

// The union of two trees, depth first: matched blocks, then blocks of the
// second tree only; a block below a block of one tree only is of that tree
// only, even where the other tree has its like elsewhere.
TEST(MatchTrees, UnionDepthFirst) {
  Block before, after;
  Block& b_task = add_block(before, Task, "t phase");
  add_block(b_task, Site, "s step");
  Block& b_gone = add_block(before, Site, "s gone");
  add_block(b_gone, Site, "s step");
  Block& a_task = add_block(after, Task, "t phase");
  add_block(a_task, Site, "s new");
  add_block(a_task, Site, "s step");
  add_block(after, Site, "s step");

  const std::vector<BlockPair> pairs = match_trees(before, after);
  std::vector<std::string> shown;
  for (const BlockPair& pair : pairs) {
    const std::string name = (pair.after ? pair.after : pair.before)->name();
    shown.push_back(std::string(pair.depth, '.') +
                    (pair.matched() ? "= "
                     : pair.before  ? "< "
                                    : "> ") +
                    name);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"= ", ".= t phase", "..= s step", "..> s new",
                                             ".< s gone", "..< s step", ".> s step"}));
  EXPECT_EQ(pairs[2].parent, 1u);

  const Comparison comparison = compare_trees(before, after);
  EXPECT_EQ(comparison.matched, 3u);
  EXPECT_EQ(comparison.before_only, 2u);
  EXPECT_EQ(comparison.after_only, 2u);
  EXPECT_FALSE(comparison.nothing_in_common());
}

// An interchange that moved the inner loop's line: the nest still pairs,
// the inner loops by nest position, marked so.
TEST(MatchTrees, InterchangedNestPairsByPosition) {
  Block before, after;
  add_block(add_block(before, Site, "s loop 0 in f at a.c:10 (app+0x10)"), Site,
            "s loop 1 in f at a.c:12 (app+0x20)");
  add_block(add_block(after, Site, "s loop 0 in f at a.c:10 (app+0x10)"), Site,
            "s loop 1 in f at a.c:11 (app+0x18)");
  const std::vector<BlockPair> pairs = match_trees(before, after);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_TRUE(pairs[1].matched());
  EXPECT_FALSE(pairs[1].moved);
  EXPECT_TRUE(pairs[2].matched());
  EXPECT_TRUE(pairs[2].moved);
}

// Trees that share nothing but the root; a tree of the root alone shares
// nothing to tell.
TEST(MatchTrees, NothingInCommonButTheRoot) {
  Block before, after, alone;
  add_block(before, Site, "s loop 0 in f (a+0x1)");
  add_block(after, Task, "t other");
  EXPECT_TRUE(compare_trees(before, after).nothing_in_common());
  EXPECT_FALSE(compare_trees(before, alone).nothing_in_common());
  EXPECT_FALSE(compare_trees(before, before).nothing_in_common());
}

// A chain a million blocks deep is matched without recursion.
TEST(MatchTrees, DeepChains) {
  Block before, after;
  Block* b = &before;
  Block* a = &after;
  for (int i = 0; i < 1000000; ++i) {
    b = &add_block(*b, Site, "s x");
    a = &add_block(*a, Site, "s x");
  }
  const Comparison comparison = compare_trees(before, after);
  EXPECT_EQ(comparison.matched, 1000001u);
}

}  // namespace
}  // namespace zemlo
