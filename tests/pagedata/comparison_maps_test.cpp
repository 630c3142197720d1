// The maps of matched blocks laid out alike for the comparison pages: every
// counter of both files lands in the cell of the common layout that holds
// its address, and only pairs that need it get files.
#include "pagedata/comparison_maps.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <sstream>

#include "compare/comparison.h"
#include "support/files.h"
#include "support/tree_builder.h"

namespace zemlo {
namespace {

using testing::files_below;
using testing::make_block;
using testing::read_file;

std::unique_ptr<HitMap> map_of(uint32_t side, uint32_t addr_size, std::vector<uint64_t> cells,
                               std::vector<uint64_t> edges_1, std::vector<uint64_t> edges_2) {
  cells.resize(size_t{side} * side);
  edges_1.resize(side);
  return std::make_unique<HitMap>(cells, edges_1, edges_2, addr_size, uint8_t{0});
}

std::vector<uint64_t> steps(uint32_t side, uint64_t step) {
  std::vector<uint64_t> edges(side);
  for (uint32_t j = 0; j < side; ++j) edges[j] = j * step;
  return edges;
}

// Address → counter of a map laid out by address, from its edge lists.
std::map<uint64_t, uint64_t> by_address(const std::vector<uint64_t>& cells,
                                        const std::vector<uint64_t>& edges_1,
                                        const std::vector<uint64_t>& edges_2, uint64_t cell_bytes) {
  std::map<uint64_t, uint64_t> counts;
  const size_t side = edges_2.size();
  for (size_t i = 0; i < edges_1.size(); ++i) {
    for (size_t j = 0; j < side; ++j) {
      const uint64_t v = cells[i * side + j];
      if (v) counts[(edges_1[i] + edges_2[j]) / cell_bytes * cell_bytes] += v;
    }
  }
  return counts;
}

std::vector<uint64_t> numbers(const std::string& list) {
  std::vector<uint64_t> values;
  std::istringstream in(list);
  std::string word;
  while (std::getline(in, word, ',')) values.push_back(word.empty() ? 0 : std::stoull(word));
  return values;
}

// The maps of a file written by write_relaid_pairs, as JSON objects.
nlohmann::json maps_in(const std::string& text) {
  const size_t open = text.find('[');
  const size_t close = text.rfind(']');
  EXPECT_TRUE(text.starts_with("zemlo_block_maps(\"") && open != std::string::npos) << text;
  return nlohmann::json::parse(text.substr(open, close - open + 1));
}

std::vector<uint64_t> cells_of(const nlohmann::json& map) {
  const size_t side = map["side"].get<size_t>();
  std::vector<uint64_t> cells(side * side, 0);
  if (map.contains("dense")) {
    cells = numbers(map["dense"].get<std::string>());
    cells.resize(side * side);
  } else {
    size_t next = 0;
    std::istringstream in(map["sparse"].get<std::string>());
    std::string pair;
    while (std::getline(in, pair, ',')) {
      const size_t colon = pair.find(':');
      next += std::stoull(pair.substr(0, colon));
      cells.at(next) = std::stoull(pair.substr(colon + 1));
      ++next;
    }
  }
  return cells;
}

class RelaidPairs : public ::testing::Test {
 protected:
  // Writes the pairs of two one-loop trees whose loops hold `before` and
  // `after`; returns the files written below the folder.
  std::set<std::string> write(std::unique_ptr<HitMap> before, std::unique_ptr<HitMap> after) {
    before_ = make_block(1, Site, "s root");
    after_ = make_block(1, Site, "s root");
    before_->add_child(make_block(2, Site, "s loop 9 in kernel at gemm.cpp:140"))
        .add_map(std::move(before));
    after_->add_child(make_block(12, Site, "s loop 9 in kernel at gemm.cpp:140"))
        .add_map(std::move(after));
    comparison_ = compare_trees(*before_, *after_);
    const DiffView view{comparison_, by_largest_access_change(comparison_), "b", "a", {}, {}, {}};
    std::ostringstream messages;
    ReportLog log(messages);
    write_relaid_pairs(ResultFile(), ResultFile(), view, temp_.path(), log);
    EXPECT_EQ(messages.str(), "");
    // The loop's rank: the root's maps are empty, so its change is the larger.
    rank_ = view.order[0] == 1 ? 1 : 2;
    return files_below(temp_.path());
  }

  testing::TempDir temp_;
  std::unique_ptr<Block> before_;
  std::unique_ptr<Block> after_;
  Comparison comparison_;
  size_t rank_ = 0;
};

// Cells of 512 bytes before and of 256 after, over other rows: both end in
// one layout of 512-byte cells over the union of their rows, each counter in
// the cell of its address.
TEST_F(RelaidPairs, DifferentCellSizesEndInOneLayoutHoldingEveryCounterAtItsAddress) {
  const std::vector<uint64_t> before_rows = {0x10000, 0x11000, 0x12000, 0x13000};
  const std::vector<uint64_t> after_rows = {0x10000, 0x10800, 0x11000, 0x11800,
                                            0x12000, 0x12800, 0x13000, 0x13800};
  std::vector<uint64_t> before_cells(64), after_cells(64);
  before_cells[0 * 8 + 0] = 100;
  before_cells[1 * 8 + 7] = 7;
  before_cells[3 * 8 + 2] = 900;
  after_cells[0 * 8 + 1] = 40;
  after_cells[3 * 8 + 7] = 7;
  after_cells[6 * 8 + 4] = 450;
  after_cells[6 * 8 + 5] = 450;
  const auto files = write(map_of(8, 8, before_cells, before_rows, steps(8, 512)),
                           map_of(8, 8, after_cells, after_rows, steps(8, 256)));
  const std::string name = "block-" + std::to_string(rank_) + ".js";
  ASSERT_EQ(files, (std::set<std::string>{"before/" + name, "after/" + name}));
  const nlohmann::json before = maps_in(read_file(temp_.path() + "/before/" + name));
  const nlohmann::json after = maps_in(read_file(temp_.path() + "/after/" + name));
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  // One layout: the same side and edge lists, cells of 512 bytes.
  EXPECT_EQ(before[0]["edge_list_1"], after[0]["edge_list_1"]);
  EXPECT_EQ(before[0]["edge_list_2"], after[0]["edge_list_2"]);
  const auto edges_1 = numbers(before[0]["edge_list_1"].get<std::string>());
  const auto edges_2 = numbers(before[0]["edge_list_2"].get<std::string>());
  EXPECT_EQ(edges_2, steps(8, 512));
  EXPECT_EQ(before[0]["addr_size"], 8);
  EXPECT_EQ(before[0]["hits"], "1007");
  EXPECT_EQ(after[0]["hits"], "947");
  // Every counter where its address is, in both.
  EXPECT_EQ(by_address(cells_of(before[0]), edges_1, edges_2, 512),
            by_address(before_cells, before_rows, steps(8, 512), 512));
  EXPECT_EQ(by_address(cells_of(after[0]), edges_1, edges_2, 512),
            by_address(after_cells, after_rows, steps(8, 256), 512));
  EXPECT_EQ(before[0]["max"], "900");
  EXPECT_EQ(after[0]["max"], "900");  // 450 + 450 in one cell of 512 bytes
}

// Pairs that need nothing, or cannot be laid out by address, get no file.
TEST_F(RelaidPairs, SameLayoutOrNoAddressesWriteNothing) {
  const std::vector<uint64_t> rows = {0x10000, 0x10200};
  EXPECT_EQ(write(map_of(8, 8, {1, 2}, rows, steps(8, 64)), map_of(8, 8, {3}, rows, steps(8, 64))),
            std::set<std::string>{});
  // Column offsets that are not multiples of one power of two.
  std::vector<uint64_t> odd = steps(8, 64);
  odd[3] = 100;
  EXPECT_EQ(write(map_of(8, 8, {1}, rows, odd), map_of(8, 8, {1}, {0x20000}, steps(8, 64))),
            std::set<std::string>{});
}

}  // namespace
}  // namespace zemlo
