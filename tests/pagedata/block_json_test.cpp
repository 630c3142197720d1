/*
 * Pins down the text a block tree becomes for a page's script, byte for byte for small trees and
 * by searching for fragments elsewhere. write_block_json writes a block's object with its whole
 * subtree into a string, and make_data_js wraps the root's object in an assignment to hmap_data.
 * Pictures are looked up in a table keyed by block id and address size. Names lose their kind
 * prefix and are escaped on the way, two steps that the DisplayName and JsonString tests check
 * alone. Numbers are written as quoted strings. The tests share no state.
 */
#include "pagedata/block_json.h"

#include <gtest/gtest.h>

#include "support/tree_builder.h"

namespace zemlo {
namespace {

using testing::make_block;
using testing::make_map;

// Needs a side of at least 2: with 1, the first and last cell are the same and the sum is 2, and
// with 0 there is no cell to write. Splitting 42 over both ends shows that hits sum the whole map.
std::vector<uint64_t> cells_summing_to_42(uint32_t side) {
  std::vector<uint64_t> cells(size_t{side} * side);
  cells[0] = 40;
  cells.back() = 2;
  return cells;
}

TEST(DataJs, WorkedExampleIsWrittenByteForByte) {
  auto root = make_block(1, Site, "s main", 1, 500);
  root->add_map(make_map(2, 8, 0, cells_summing_to_42(2)));
  root->add_map(make_map(3, 64, 0, cells_summing_to_42(3)));
  root->add_child(make_block(2, Task, "t worker", 4, 100));
  ImageNameTable names{{{1, 8}, "block-1_addr-8.png"}, {{1, 64}, "block-1_addr-64.png"}};

  EXPECT_EQ(make_data_js(*root, names),
            "var hmap_data = {\n"
            "\"root\":{\n"
            "\"id\":\"1\",\n"
            "\"type\":\"site\",\n"
            "\"name\":\"main\",\n"
            "\"instances\":\"1\",\n"
            "\"instructions\":\"500\",\n"
            "\"maps_count\":\"2\",\n"
            "\"maps\": [\n"
            "{\"addr_size\":\"8\",\n"
            "\"hits\":\"42\",\n"
            "\"img\":\"block-1_addr-8.png\"\n"
            "},\n"
            "{\"addr_size\":\"64\",\n"
            "\"hits\":\"42\",\n"
            "\"img\":\"block-1_addr-64.png\"\n"
            "}\n"
            "],\n"
            "\"children_count\":\"1\",\n"
            "\"children\": [\n"
            "{\n"
            "\"id\":\"2\",\n"
            "\"type\":\"task\",\n"
            "\"name\":\"worker\",\n"
            "\"instances\":\"4\",\n"
            "\"instructions\":\"100\",\n"
            "\"maps_count\":\"0\",\n"
            "\"maps\": [\n"
            "],\n"
            "\"children_count\":\"0\",\n"
            "\"children\": [\n"
            "]\n"
            "}\n"
            "\n"
            "]\n"
            "}\n"
            "};\n");
}

// Children are separated by ",\n"; only the last is followed by the blank
// line, and each child's subtree is complete before its next sibling.
TEST(DataJs, SiblingsAndGrandchildrenNestDepthFirst) {
  auto root = make_block(1);
  Block& a = root->add_child(make_block(2));
  a.add_child(make_block(3));
  root->add_child(make_block(4));
  std::string text;
  write_block_json(text, *root, {});

  // Expected text of a block made with default values. The caller supplies the children's text
  // with its separators, since these depend on each child's position.
  auto object = [](uint64_t id, const std::string& children_count, const std::string& children) {
    return "{\n\"id\":\"" + std::to_string(id) +
           "\",\n\"type\":\"site\",\n\"name\":\"\",\n\"instances\":\"0\",\n"
           "\"instructions\":\"0\",\n\"maps_count\":\"0\",\n\"maps\": [\n],\n"
           "\"children_count\":\"" +
           children_count + "\",\n\"children\": [\n" + children + "]\n}\n";
  };
  // Block 3 is the only child of 2 and block 4 the last of 1, so each is followed by a bare
  // newline. An object already ends in a newline, which puts the comma after block 2 on a line of
  // its own.
  const std::string expected =
      object(1, "2", object(2, "1", object(3, "0", "") + "\n") + ",\n" + object(4, "0", "") + "\n");
  EXPECT_EQ(text, expected);
}

TEST(DataJs, TypesIdsAndCountersUseTheirFullRange) {
  struct Case {
    int32_t type;
    const char* shown;
  };
  // Only 0 and 1 have names; any other value tried, negative ones included, is shown as unknown
  // instead of failing.
  for (const Case& c : {Case{0, "site"}, Case{1, "task"}, Case{2, "unknown"}, Case{3, "unknown"},
                        Case{255, "unknown"}, Case{-1, "unknown"}}) {
    // UINT64_MAX would come out as -1 if the id or the instances passed through a signed type.
    auto block = make_block(UINT64_MAX, c.type, "", UINT64_MAX, 0);
    std::string text;
    write_block_json(text, *block, {});
    EXPECT_NE(text.find(std::string("\"type\":\"") + c.shown + "\",\n"), std::string::npos)
        << c.type;
    EXPECT_NE(text.find("\"id\":\"18446744073709551615\",\n"), std::string::npos);
    EXPECT_NE(text.find("\"instances\":\"18446744073709551615\",\n"), std::string::npos);
    EXPECT_NE(text.find("\"instructions\":\"0\",\n"), std::string::npos);
  }
}

TEST(DataJs, MapsWithoutPictureNamesShowEmptyImages) {
  auto block = make_block(5);
  block->add_map(make_map(2, UINT32_MAX, 0, {UINT64_MAX, 1, 0, 0}));  // hits wrap to 0
  // A map without cells is still listed and counted, with 0 hits. The table has no entry for {5,
  // 7}, so its image is empty.
  block->add_map(make_map(0, 7));
  std::string text;
  write_block_json(text, *block, {{{5, UINT32_MAX}, "x.png"}});
  EXPECT_NE(text.find("\"maps_count\":\"2\",\n\"maps\": [\n"
                      "{\"addr_size\":\"4294967295\",\n\"hits\":\"0\",\n\"img\":\"x.png\"\n},\n"
                      "{\"addr_size\":\"7\",\n\"hits\":\"0\",\n\"img\":\"\"\n}\n],\n"),
            std::string::npos)
      << text;
}

// Two maps of one block with the same address size share one picture name.
TEST(DataJs, MapsOfTheSameAddressSizeShareTheirPictureName) {
  auto block = make_block(9);
  block->add_map(make_map(1, 4, 0, {1}));
  block->add_map(make_map(1, 4, 0, {2}));
  std::string text;
  write_block_json(text, *block, {{{9, 4}, "block-9_addr-4.png"}});
  EXPECT_NE(text.find("\"hits\":\"1\",\n\"img\":\"block-9_addr-4.png\""), std::string::npos);
  EXPECT_NE(text.find("\"hits\":\"2\",\n\"img\":\"block-9_addr-4.png\""), std::string::npos);
}

TEST(DisplayName, StripsOnlyAKindPrefixFollowedByMore) {
  struct Case {
    std::string name;
    std::string shown;
  };
  // The prefix is a lowercase s, t or i, one space and at least one more character. "t " is kept
  // whole because nothing would remain, and "t  x" loses only the first of its two spaces.
  const Case cases[] = {
      {"s main", "main"}, {"t loop1", "loop1"}, {"i x", "x"},
      {"t  x", " x"},     {"t ", "t "},         {"ab", "ab"},
      {"x y", "x y"},     {"T loop", "T loop"}, {"tt loop", "tt loop"},
      {"", ""},           {"s", "s"},           {"s \n", "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(display_name(c.name), c.shown) << c.name;
}

TEST(JsonString, EscapesQuotesBackslashesAndControlBytesOnly) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"line\nbreak", "line\\u000abreak"},
      {std::string("\0\x1f\t\r", 4), "\\u0000\\u001f\\u0009\\u000d"},
      {"\x1b[0m", "\\u001b[0m"},
      {" ~\x7f", " ~\x7f"},
      {"caf\xc3\xa9 \xff\xfe", "caf\xc3\xa9 \xff\xfe"},  // bytes kept as stored, valid or not
      {"</script>", "</script>"},
  };
  for (const Case& c : cases) {
    // Starting from a non-empty string shows that the function appends and does not overwrite.
    std::string out = "x";
    append_json_string_content(out, c.text);
    EXPECT_EQ(out, "x" + c.written) << c.text;
  }
}

TEST(DataJs, NamesAreEscapedAfterThePrefixIsStripped) {
  auto block = make_block(1, Task, "t say \"hi\"\\\n");
  std::string text;
  write_block_json(text, *block, {});
  EXPECT_NE(text.find("\"name\":\"say \\\"hi\\\"\\\\\\u000a\",\n"), std::string::npos) << text;
}

// A chain a million blocks deep is written without a call per level.
TEST(DataJs, MillionLevelChainIsWrittenWithoutDeepRecursion) {
  constexpr int kDepth = 1'000'000;
  auto root = make_block(0);
  Block* tip = root.get();
  // add_child returns the child now held by the tree, so tip moves down one level each time. The
  // chain is also destroyed at the end of the test, so teardown has to cope with this depth too.
  for (int level = 1; level <= kDepth; ++level) tip = &tip->add_child(make_block(level));
  const std::string text = make_data_js(*root, {});
  EXPECT_NE(text.find("\"id\":\"1000000\",\n"), std::string::npos);
  // Every level closes with "]\n}\n" after the blank line its only child leaves.
  std::string closing;
  for (int level = 0; level < 3; ++level) closing += "\n]\n}\n";
  // The last three characters are the wrapper's closing line; before them come the ends of the
  // three outermost blocks.
  EXPECT_EQ(text.substr(text.size() - closing.size() - 3), closing + "};\n");
  size_t objects = 0;
  // A map entry has no newline after its brace, so this pattern finds blocks only. The root has id
  // 0, which makes kDepth + 1 of them.
  for (size_t at = text.find("{\n\"id\""); at != std::string::npos;
       at = text.find("{\n\"id\"", at + 1)) {
    ++objects;
  }
  EXPECT_EQ(objects, size_t{kDepth} + 1);
}

}  // namespace
}  // namespace zemlo
