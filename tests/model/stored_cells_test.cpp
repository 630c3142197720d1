// A tree loaded from a regular file does not hold its counters: each map
// keeps what the reports need without them and reads them again on demand.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "model/block.h"
#include "model/result_loader.h"
#include "model/summary.h"
#include "resultwriter/result_writer.h"
#include "support/files.h"
#include "support/run_command.h"

namespace zemlo {
namespace {

using tools::BlockSpec;
using tools::MapSpec;

BlockSpec block_with_maps(uint32_t id, uint32_t parent, const std::string& name, uint64_t seed) {
  BlockSpec block;
  block.id = id;
  block.parent_id = parent;
  block.name = name;
  for (uint16_t side : {3, 0, 5}) {
    MapSpec map{side, static_cast<uint16_t>(side * 2 + 1), 1, {}, {}, {}};
    for (size_t i = 0; i < size_t{side} * side; ++i) map.cells.push_back((i * seed) % 11);
    map.edge_list_1.assign(side, 1);
    map.edge_list_2.assign(side, 2);
    block.maps.push_back(map);
  }
  return block;
}

void write_file(const std::string& path, const std::vector<BlockSpec>& blocks, int level) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  tools::ResultFileWriter writer(out);
  for (const BlockSpec& block : blocks) writer.add_block(block, level);
}

std::vector<uint64_t> as_vector(std::span<const uint64_t> cells) {
  return {cells.begin(), cells.end()};
}

class StoredCells : public ::testing::TestWithParam<int> {
 protected:
  testing::TempDir dir_;
  const std::string path_ = dir_ / "r.zres";
  const std::vector<BlockSpec> blocks_{block_with_maps(1, 0, "root", 3),
                                       block_with_maps(2, 1, "a", 7)};
};

TEST_P(StoredCells, MapsReadTheirCountersAgainAndMatchAMemoryLoad) {
  write_file(path_, blocks_, GetParam());
  Block from_file;
  ASSERT_TRUE(load_result_file(from_file, path_));
  Block from_memory;
  const std::string bytes = testing::read_file(path_);
  ASSERT_TRUE(load_result_bytes(from_memory, bytes.data(), bytes.size()));

  // The summaries agree, although one tree holds no counters.
  std::ostringstream file_text, memory_text;
  print_block(file_text, from_file);
  print_block(memory_text, from_memory);
  EXPECT_EQ(file_text.str(), memory_text.str());

  for (const Block* block : {&from_file, from_file.children()[0].get()}) {
    const Block& twin = block == &from_file ? from_memory : *from_memory.children()[0];
    ASSERT_EQ(block->maps().size(), 3u);
    for (size_t m = 0; m < 3; ++m) {
      const HitMap& map = *block->maps()[m];
      const HitMap& held = *twin.maps()[m];
      EXPECT_FALSE(map.holds_cells());
      EXPECT_TRUE(held.holds_cells());
      EXPECT_EQ(map.side(), held.side());
      EXPECT_EQ(map.hits(), held.hits());
      EXPECT_EQ(map.max_cell(), held.max_cell());
      const LoadedCells loaded = map.load_cells();
      ASSERT_TRUE(loaded.ok());
      EXPECT_EQ(as_vector(loaded.cells()), as_vector(held.cells()));
    }
    const std::vector<LoadedCells> all = load_all_cells(block->maps());
    ASSERT_EQ(all.size(), 3u);
    for (size_t m = 0; m < 3; ++m) {
      ASSERT_TRUE(all[m].ok());
      EXPECT_EQ(as_vector(all[m].cells()), as_vector(twin.maps()[m]->cells()));
    }
    // Looking at one map's cells or edge lists reads and keeps them.
    for (size_t m = 0; m < 3; ++m) {
      const HitMap& map = *block->maps()[m];
      EXPECT_EQ(as_vector(map.edge_list_1()), as_vector(twin.maps()[m]->edge_list_1()));
      EXPECT_EQ(as_vector(map.cells()), as_vector(twin.maps()[m]->cells()));
      EXPECT_TRUE(map.holds_cells());
    }
  }
}

// A file changed after loading cannot give counters that disagree with what
// was shown: the maps whose counters changed report that they have none.
TEST_P(StoredCells, AChangedFileGivesNoCounters) {
  write_file(path_, blocks_, GetParam());
  Block root;
  ASSERT_TRUE(load_result_file(root, path_));
  std::vector<BlockSpec> changed = blocks_;
  changed[1].maps[2].cells[0] += 1;  // block 2's third map only
  write_file(path_, changed, GetParam());
  const auto& maps = root.children()[0]->maps();
  EXPECT_TRUE(maps[0]->load_cells().ok());
  EXPECT_FALSE(maps[2]->load_cells().ok());
  const std::vector<LoadedCells> all = load_all_cells(maps);
  EXPECT_TRUE(all[0].ok());
  EXPECT_FALSE(all[2].ok());
  // The tree keeps its file open: a removed file still reads.
  std::remove(path_.c_str());
  EXPECT_TRUE(root.maps()[0]->load_cells().ok());
}

INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, StoredCells, ::testing::Values(0, 6));

}  // namespace
}  // namespace zemlo
