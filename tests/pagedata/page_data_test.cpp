/*
 * Builds small block trees in memory and compares, byte for byte, the scripts made from them: the
 * tree script wrapped around the data.js text, JSON cut into joined string literals, and one
 * script of hit maps per block. The first tests look at the returned texts alone. The folder
 * fixture at the end runs the writer on a temporary folder and holds its files against those same
 * text functions, so a format change shows up in the text tests first. Failures to write are read
 * back from the log's stream.
 */
#include "pagedata/page_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

#include "pagedata/block_json.h"
#include "support/files.h"
#include "support/tree_builder.h"

namespace zemlo {
namespace {

using testing::files_below;
using testing::make_block;
using testing::make_map;
using testing::read_file;
using testing::write_file;

// Builds a map with explicit edge lists, one edge per row or column. The cells are padded with
// zeros or cut to side × side; size_t{side} widens the product before it is multiplied.
std::unique_ptr<HitMap> map_with_edges(uint32_t side, uint32_t addr_size, uint8_t scale_shift,
                                       std::vector<uint64_t> cells, std::vector<uint64_t> edges_1,
                                       std::vector<uint64_t> edges_2) {
  cells.resize(size_t{side} * side);
  return std::make_unique<HitMap>(cells, edges_1, edges_2, addr_size, scale_shift);
}

TEST(TreeJs, HoldsDataJsObjectAsEscapedStringLiteral) {
  auto root = make_block(1, Site, "s it's \"a\\b\"\x01", 1, 2);
  const std::string data_js = make_data_js(*root, {});
  const std::string tree_js = make_tree_js(data_js);
  EXPECT_EQ(tree_js,
            "var hmap_data_json = '{\\n\"root\":{\\n\"id\":\"1\",\\n\"type\":\"site\",\\n"
            "\"name\":\"it\\'s \\\\\"a\\\\\\\\b\\\\\"\\\\u0001\",\\n"
            "\"instances\":\"1\",\\n\"instructions\":\"2\",\\n\"maps_count\":\"0\",\\n"
            "\"maps\": [\\n],\\n\"children_count\":\"0\",\\n\"children\": [\\n]\\n}\\n}';\n");
  // Undoing the escapes gives back exactly the object data.js assigns.
  std::string undone;
  // 22 is the length of the text up to and including the opening quote, and 3 that of the closing
  // quote, semicolon and newline. Both change with the variable's name or the ending.
  const std::string literal = tree_js.substr(22, tree_js.size() - 22 - 3);
  for (size_t k = 0; k < literal.size(); ++k) {
    if (literal[k] != '\\') {
      undone += literal[k];
      continue;
    }
    // Stepping past the backslash here keeps an escaped backslash from being read as the start of
    // the next escape.
    const char next = literal[++k];
    undone += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  EXPECT_EQ("var hmap_data = " + undone + ";\n", data_js);
}

TEST(TreeJs, TextWithoutObjectGivesEmptyLiteral) {
  // Neither text has an opening brace with a closing one after it: the second has both, but in the
  // wrong order.
  EXPECT_EQ(make_tree_js(""), "var hmap_data_json = '';\n");
  EXPECT_EQ(make_tree_js("} {"), "var hmap_data_json = '';\n");
}

// Long texts go out in pieces: each a literal of whole UTF-8 characters,
// escaped, which joined give the text back.
TEST(JsonChunksJs, CutsBetweenCharactersAndEscapesEachPiece) {
  struct Case {
    std::string json;
    size_t chunk_size;
    std::string script;
  };
  // The size counts bytes before escaping: with 3, ab'c\d and a newline split into ab', c\d and
  // the newline, though the escaped pieces are longer. Empty text gives an empty array, which
  // still joins to an empty string.
  const Case cases[] = {
      {"", 4, "var v = [].join('');\n"},
      {"{\"a\":1}", 64, "var v = [\n'{\"a\":1}'\n].join('');\n"},
      {"ab'c\\d\n", 3, "var v = [\n'ab\\'',\n'c\\\\d',\n'\\n'\n].join('');\n"},
      // "é" is two bytes: a cut after "a" and its first byte moves back.
      {"a\xc3\xa9"
       "b",
       2, "var v = [\n'a',\n'\xc3\xa9',\n'b'\n].join('');\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(make_json_chunks_js("v", c.json, c.chunk_size), c.script);
}

TEST(BlockMapsJs, WritesEveryMapExactlyInStoredOrder) {
  // The id is the largest 64-bit value and one counter below is 2^53 + 1, which a JavaScript
  // number cannot hold exactly; such values are therefore expected as quoted strings. The first
  // map's hits wrap around: 1 + (2^64 - 1) + 7 gives 7, while its max stays 2^64 - 1.
  auto block = make_block(18446744073709551615u, Task, "t w");
  // Dense: half the cells are hit, so listing them all is shorter.
  block->add_map(
      map_with_edges(2, 8, 3, {1, 0, 18446744073709551615u, 7}, {0x7ffd0000, 0x7ffd0100}, {0, 8}));
  // Sparse: one hit among 16 cells.
  block->add_map(map_with_edges(4, 64, 0,
                                {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9007199254740993u, 0},
                                {0, 0, 0, 0}, {0, 0, 0, 0}));
  // A map of side 0 is not dropped: it keeps its place in the list, with empty edge and cell
  // lists.
  block->add_map(make_map(0, 4));
  EXPECT_EQ(make_block_maps_js(ResultFile(), *block),
            "zemlo_block_maps(\"18446744073709551615\",[\n"
            "{\"addr_size\":8,\"side\":2,\"scale_shift\":3,\"hits\":\"7\",\"max\":"
            "\"18446744073709551615\","
            "\"edge_list_1\":\"2147287040,2147287296\",\"edge_list_2\":\"0,8\","
            "\"dense\":\"1,,18446744073709551615,7\"},\n"
            "{\"addr_size\":64,\"side\":4,\"scale_shift\":0,\"hits\":\"9007199254740993\","
            "\"max\":\"9007199254740993\",\"edge_list_1\":\"0,0,0,0\",\"edge_list_2\":\"0,0,0,0\","
            "\"sparse\":\"14:9007199254740993\"},\n"
            "{\"addr_size\":4,\"side\":0,\"scale_shift\":0,\"hits\":\"0\",\"max\":\"0\","
            "\"edge_list_1\":\"\",\"edge_list_2\":\"\",\"dense\":\"\"}\n"
            "]);\n");
}

// The shorter form wins.
TEST(BlockMapsJs, ChoosesTheShorterCellList) {
  struct Case {
    std::vector<uint64_t> cells;
    const char* expected;
  };
  // A sparse entry is the number of zero cells skipped since the previous hit, a colon and the
  // count. For hits at positions 1 and 3 that gives 1:5,1:6, seven characters against five for the
  // dense list.
  const Case cases[] = {
      {{0, 0, 0, 0}, "\"sparse\":\"\""},      // "" against ",,,"
      {{5, 0, 0, 0}, "\"sparse\":\"0:5\""},   // "0:5" against "5,,,"
      {{0, 5, 0, 6}, "\"dense\":\",5,,6\""},  // ",5,,6" against "1:5,1:6"
      {{1, 2, 3, 4}, "\"dense\":\"1,2,3,4\""},
      // Positions 5 and 8: gaps of 5 and 2.
      {{0, 0, 0, 0, 0, 7, 0, 0, 8}, "\"sparse\":\"5:7,2:8\""},
      {{9, 0, 0, 0, 0, 0, 0, 0, 0}, "\"sparse\":\"0:9\""},
  };
  for (const auto& c : cases) {
    const uint32_t side = c.cells.size() == 9 ? 3 : 2;
    auto block = make_block(3);
    block->add_map(make_map(side, 1, 0, c.cells));
    const std::string text = make_block_maps_js(ResultFile(), *block);
    const std::string zeros = side == 3 ? "0,0,0" : "0,0";
    // The search text runs from the second edge list to the closing brace, so it also fails if
    // both forms of the cell list are written.
    EXPECT_NE(text.find("\"edge_list_2\":\"" + zeros + "\"," + c.expected + "}"), std::string::npos)
        << text;
  }
}

TEST(BlockMapsJs, FileNameIsTheDecimalId) {
  EXPECT_EQ(block_maps_file_name(0), "block-0.js");
  // The largest id must print as unsigned; a signed conversion would give -1.
  EXPECT_EQ(block_maps_file_name(18446744073709551615u), "block-18446744073709551615.js");
}

class PageDataFiles : public ::testing::Test {
 protected:
  testing::TempDir temp_;
  // Initialized from temp_, so it has to stay declared after it.
  const std::string folder_ = temp_.path();
};

// Blocks without maps get no file; a repeated id keeps the later block's.
TEST_F(PageDataFiles, OneFilePerIdOfBlocksWithMaps) {
  auto root = make_block(1);
  root->add_map(make_map(1, 8, 0, {4}));
  auto& first = root->add_child(make_block(2));
  first.add_map(make_map(1, 8, 0, {5}));
  // Block 3 has no maps and so must leave no file in the expected set.
  root->add_child(make_block(3));
  auto& again = root->add_child(make_block(2));
  // The address size 16, against 8 in the first block 2, makes the two scripts differ, so the
  // comparison at the end tells whose maps the file holds.
  again.add_map(make_map(1, 16, 0, {6}));
  const std::string data_js = make_data_js(*root, {});
  std::ostringstream messages;
  ReportLog log(messages);
  write_page_data(ResultFile(), *root, data_js, std::filesystem::path(folder_), log);

  EXPECT_FALSE(log.any_failure());
  EXPECT_EQ(messages.str(), "");
  EXPECT_EQ(files_below(folder_),
            (std::set<std::string>{"tree.js", "maps/block-1.js", "maps/block-2.js"}));
  EXPECT_EQ(read_file(folder_ + "/tree.js"), make_tree_js(data_js));
  EXPECT_EQ(read_file(folder_ + "/maps/block-2.js"), make_block_maps_js(ResultFile(), again));
}

// The failed folder does not stop the writer: it still tries the block's file, and the log gets a
// line for each failure, in that order.
TEST_F(PageDataFiles, ReportsFilesThatCannotBeWritten) {
  auto root = make_block(1);
  root->add_map(make_map(1, 8, 0, {4}));
  // A file where the maps folder should be.
  write_file(folder_ + "/maps", "in the way");
  std::ostringstream messages;
  ReportLog log(messages);
  write_page_data(ResultFile(), *root, make_data_js(*root, {}), std::filesystem::path(folder_),
                  log);
  EXPECT_TRUE(log.any_failure());
  EXPECT_EQ(messages.str(), "Failed to create folder: " + folder_ + "/maps\n" +
                                "Failed to write file: " + folder_ + "/maps/block-1.js\n");
}

}  // namespace
}  // namespace zemlo
