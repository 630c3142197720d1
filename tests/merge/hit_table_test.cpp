// Hit maps merged by address: small maps made by hand, and many random ones,
// each merge compared cell by cell with the plain merge of reference_merge.
#include "merge/hit_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "reference_merge.h"

namespace zemlo {
namespace {

using testing::PlainMap;

// A map laid out as the collector lays out its maps: cells of 2^shift
// bytes, one row per chunk of `rows` (chunk address → column → count), in
// ascending order.
PlainMap laid_out(uint32_t addr_size, uint32_t side, uint32_t shift,
                  const std::map<uint64_t, std::map<uint32_t, uint64_t>>& rows) {
  // Rows past the last chunk given keep address 0 and zero counts, so a map may hold fewer chunks
  // than its side.
  PlainMap map{addr_size, side, std::vector<uint64_t>(side * side, 0),
               std::vector<uint64_t>(side, 0), std::vector<uint64_t>(side, 0)};
  for (uint32_t j = 0; j < side; ++j) map.edge_list_2[j] = uint64_t{j} << shift;
  uint32_t row = 0;
  for (const auto& [chunk, columns] : rows) {
    map.edge_list_1[row] = chunk;
    // Row-major, with nothing checking bounds: there must be at most `side` chunks and each column
    // must be below `side`. With side 4, column 1 of the second chunk is cell 1 * 4 + 1 = 5; a
    // column of 4 would land in the next row.
    for (const auto& [column, count] : columns) map.cells[row * side + column] = count;
    ++row;
  }
  return map;
}

// The address size is not part of the result, so the caller has to keep maps of different widths
// apart itself.
MapCounters counters_of(const PlainMap& map) {
  return {map.side, map.cells, map.edge_list_1, map.edge_list_2};
}

// What merge does with one block's maps: a table per address size, then one
// layout for all of them.
std::map<uint32_t, PlainMap> program_merge(const std::vector<PlainMap>& maps, uint32_t side) {
  // Ordered by address size; the pointers and the laid-out maps below are matched by walking this
  // map twice in the same order.
  std::map<uint32_t, std::unique_ptr<HitTable>> tables;
  for (const PlainMap& map : maps) {
    auto& table = tables[map.addr_size];
    // The table takes the side of the merged maps, which may differ from the side of the map about
    // to be added.
    if (!table) table = std::make_unique<HitTable>(side);
    EXPECT_TRUE(table->add_map(counters_of(map)));
  }
  std::vector<HitTable*> pointers;
  for (auto& [size, table] : tables) pointers.push_back(table.get());
  // The tables go in together, not one call per width, because the widths of a block share one
  // layout.
  const std::vector<LaidOutMap> laid = lay_out_block(pointers);
  std::map<uint32_t, PlainMap> merged;
  size_t i = 0;
  // laid[i] belongs to the i-th table by position alone, so this loop must visit the tables in the
  // order in which the pointers were pushed.
  for (auto& [size, table] : tables) {
    merged[size] = {size, side, laid[i].cells, laid[i].edge_list_1, laid[i].edge_list_2};
    ++i;
  }
  return merged;
}

struct MergeCase {
  const char* name;
  uint32_t side;  // of the merged maps
  std::vector<PlainMap> maps;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class HandMadeMaps : public ::testing::TestWithParam<MergeCase> {};

TEST_P(HandMadeMaps, MergeAsThePlainMergeDoes) {
  const MergeCase& c = GetParam();
  const std::map<uint32_t, PlainMap> expected = testing::reference_merge(c.maps, c.side);
  const std::map<uint32_t, PlainMap> merged = program_merge(c.maps, c.side);
  // Fatal on a different number of widths, since at(size) below throws for a width the merge
  // lacks.
  ASSERT_EQ(merged.size(), expected.size());
  for (const auto& [size, map] : expected) {
    SCOPED_TRACE(size);
    EXPECT_EQ(merged.at(size).edge_list_1, map.edge_list_1);
    EXPECT_EQ(merged.at(size).edge_list_2, map.edge_list_2);
    EXPECT_EQ(merged.at(size).cells, map.cells);
  }
}

// Chunk addresses are multiples of side << shift: 4 cells of 64 bytes make chunks of 0x100. In the
// first case 0x1000 gets 5 + 7 = 12 in column 0. The coarser map has cells of 128 bytes, so the
// counts 1, 2, 3, 4 of the finer one fold into 3 and 7. In the fourth case four chunks of 0x80
// bytes do not fit two rows; at 128-byte cells they pair up into the chunks 0x0 and 0x100.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandMadeMaps,
    ::testing::Values(
        MergeCase{"overlapping chunks add up",
                  4,
                  {laid_out(8, 4, 6, {{0x1000, {{0, 5}, {3, 1}}}, {0x1100, {{1, 2}}}}),
                   laid_out(8, 4, 6, {{0x1000, {{0, 7}}}, {0x1100, {{1, 1}, {2, 9}}}})}},
        MergeCase{"disjoint chunks interleave in address order",
                  4,
                  {laid_out(4, 4, 6, {{0x0, {{1, 1}}}, {0x400, {{2, 2}}}}),
                   laid_out(4, 4, 6, {{0x200, {{0, 3}}}, {0x600, {{3, 4}}}})}},
        MergeCase{"a coarser map brings the others to its granularity",
                  4,
                  {laid_out(8, 4, 6, {{0x0, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}}}),
                   laid_out(8, 4, 7, {{0x200, {{1, 10}}}})}},
        MergeCase{"more chunks than the side double the granularity",
                  2,
                  {laid_out(8, 2, 6, {{0x0, {{0, 1}}}, {0x80, {{1, 2}}}}),
                   laid_out(8, 2, 6, {{0x100, {{0, 3}}}, {0x180, {{1, 4}}}})}},
        MergeCase{"the maps of all widths share one layout",
                  2,
                  {laid_out(4, 2, 6, {{0x0, {{0, 1}}}, {0x1000, {{1, 1}}}}),
                   laid_out(8, 2, 6, {{0x2000, {{0, 6}}}})}},
        MergeCase{"a narrower map in a wider side",
                  4,
                  {laid_out(8, 2, 6, {{0x80, {{1, 3}}}, {0x4000, {{0, 1}}}}),
                   laid_out(8, 4, 6, {{0x100, {{2, 5}}}})}},
        MergeCase{"addresses far apart",
                  2,
                  {laid_out(1, 2, 6, {{0x0, {{0, 1}}}, {uint64_t{1} << 40, {{1, 1}}}}),
                   laid_out(1, 2, 6, {{uint64_t{1} << 41, {{0, 1}}}})}},
        MergeCase{"a map without counters keeps its width",
                  4,
                  {laid_out(8, 4, 6, {{0x40000, {{1, 1}}}}), laid_out(16, 4, 6, {})}}));

// One map merged alone is the map it was.
TEST(HitTable, OneMapStaysAsItWas) {
  // Two of the four rows are unused, so the comparison also covers how the merge fills rows
  // without a chunk.
  const PlainMap map = laid_out(8, 4, 7, {{0x2000, {{0, 1}, {3, 2}}}, {0x4200, {{1, 4}}}});
  EXPECT_EQ(program_merge({map}, 4).at(8), map);
}

// Random maps: sides, granularities, widths and chunks drawn from a seeded
// generator, so that a failure can be repeated.
TEST(HitTable, RandomMapsMergeAsThePlainMergeDoes) {
  // The engine's sequence is fixed by the C++ standard, but the way uniform_int_distribution maps
  // it to a range is not: the same rounds come back with the same standard library.
  std::mt19937_64 random(20240611);
  // Draws from 0 to n - 1. n must be at least 1, as 0 - 1 would wrap to the largest 64-bit number.
  auto below = [&](uint64_t n) {
    return std::uniform_int_distribution<uint64_t>(0, n - 1)(random);
  };
  for (int round = 0; round < 300; ++round) {
    const uint32_t side = 2u << below(4);  // 2 to 16
    std::vector<PlainMap> maps;
    const uint64_t count = 1 + below(5);
    for (uint64_t m = 0; m < count; ++m) {
      // About one map in three has half the merged side, but not less than 2: 8 gives 4, and 2
      // stays 2.
      const uint32_t map_side = below(3) == 0 ? std::max(2u, side / 2) : side;
      const uint32_t shift = 6 + static_cast<uint32_t>(below(4));
      const uint64_t chunk_bytes = uint64_t{map_side} << shift;
      std::set<uint64_t> chunks;
      // From no chunk at all up to a full map; laid_out has no room for more rows than the side.
      const uint64_t rows = below(map_side + 1);
      // Chunks near each other, and now and then one far away.
      while (chunks.size() < rows) {
        // The far base is 2^20 to 2^39. A chunk here is at most 16 << 9 = 2^13 bytes, so the base
        // is a multiple of it and the chunk address stays aligned. Duplicates vanish in the set;
        // the loop still ends, because 64 near places are more than the 16 rows a map can need.
        const uint64_t base = below(4) == 0 ? uint64_t{1} << (20 + below(20)) : 0;
        chunks.insert(base + below(64) * chunk_bytes);
      }
      std::map<uint64_t, std::map<uint32_t, uint64_t>> cells;
      for (const uint64_t chunk : chunks) {
        // This makes the row even if no column gets a count below, so maps with an addressed but
        // empty row are tried too.
        auto& columns = cells[chunk];
        for (uint32_t column = 0; column < map_side; ++column) {
          if (below(3) == 0) columns[column] = 1 + below(1000);
        }
      }
      const uint32_t width = 1u << below(4);
      maps.push_back(laid_out(width, map_side, shift, cells));
    }
    SCOPED_TRACE("round " + std::to_string(round));
    const auto expected = testing::reference_merge(maps, side);
    const auto merged = program_merge(maps, side);
    ASSERT_EQ(merged, expected);
  }
}

// A full table halves its granularity when a new chunk comes, and never
// holds more rows than its side.
TEST(HitTable, CoarsensWhenEveryRowIsTaken) {
  HitTable table(2);
  table.add(0x00, 1);
  table.add(0x80, 2);
  EXPECT_EQ(table.shift(), 6u);
  EXPECT_EQ(table.rows(), 2u);
  // At 64-byte cells a row of two spans 0x80 bytes, so 0x00 and 0x80 have taken both rows and
  // 0x100 needs a third. At 128-byte cells a row spans 0x100 bytes: the first two addresses share
  // a row and the new one gets the other.
  table.add(0x100, 4);
  EXPECT_EQ(table.shift(), 7u);
  EXPECT_EQ(table.rows(), 2u);
  // These are chunk numbers, not addresses: 0x100 / 0x100 = 1.
  ASSERT_EQ(table.chunks(), (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(std::vector<uint64_t>(table.row(0).begin(), table.row(0).end()),
            (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(std::vector<uint64_t>(table.row(1).begin(), table.row(1).end()),
            (std::vector<uint64_t>{4, 0}));
}

struct LayoutCase {
  const char* name;
  PlainMap map;
  bool by_address;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

// Only maps laid out by address are merged; any other is left out whole.
TEST_P(Layouts, AreTakenOnlyWhenLaidOutByAddress) {
  const LayoutCase& c = GetParam();
  EXPECT_EQ(laid_out_by_address(counters_of(c.map)), c.by_address);
  HitTable table(4);
  // add_map must reach the same verdict as laid_out_by_address, and a refused map must leave no
  // row behind.
  EXPECT_EQ(table.add_map(counters_of(c.map)), c.by_address);
  if (!c.by_address) {
    EXPECT_EQ(table.rows(), 0u);
  }
}

// Both edges at the index are overwritten in a copy, so a case that changes one of them must pass
// the other's present value: in kGood, column edge 3 is 192 and row edge 3 is 0.
PlainMap with(PlainMap map, size_t index, uint64_t edge_1, uint64_t edge_2) {
  map.edge_list_1[index] = edge_1;
  map.edge_list_2[index] = edge_2;
  return map;
}

const PlainMap kGood = laid_out(8, 4, 6, {{0x1000, {{0, 1}}}, {0x2000, {{1, 1}}}});

// A map of side 1 has no second column edge to show its cell size, so it passes only without
// counts. In kGood the edge 200 breaks the spacing of 64, and 0x1001 is no multiple of 64; the
// same 0x1001 is accepted in row 3, which has no counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, Layouts,
    ::testing::Values(LayoutCase{"as the collector writes it", kGood, true},
                      LayoutCase{"side 0", PlainMap{8, 0, {}, {}, {}}, true},
                      LayoutCase{"one empty cell", PlainMap{8, 1, {0}, {0}, {0}}, true},
                      LayoutCase{"one counted cell", PlainMap{8, 1, {3}, {0}, {0}}, false},
                      LayoutCase{"edge list 2 all zero",
                                 PlainMap{8, 2, {1, 0, 0, 0}, {0, 0}, {0, 0}}, false},
                      LayoutCase{"columns not evenly spaced", with(kGood, 3, 0, 200), false},
                      LayoutCase{"a row not on a cell boundary", with(kGood, 0, 0x1001, 0), false},
                      LayoutCase{"an empty row anywhere", with(kGood, 3, 0x1001, 192), true}));

}  // namespace
}  // namespace zemlo
