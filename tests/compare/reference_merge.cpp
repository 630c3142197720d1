/*
 * Flattens the nonzero cells of the input maps into size, address and count, widens the cells
 * until the occupied chunks fit `side` rows, then adds each count into the grid of its address
 * size. The grids share one cell width and one sorted row list, so a row and column mean the same
 * address in all of them.
 */
#include "reference_merge.h"

#include <set>
#include <utility>

namespace zemlo::testing {

std::map<uint32_t, PlainMap> reference_merge(const std::vector<PlainMap>& maps, uint32_t side) {
  // Every counter with the address of its first byte; the finest
  // granularity no map is finer than.
  std::vector<std::pair<uint32_t, std::pair<uint64_t, uint64_t>>> counters;  // size, address, count
  uint64_t cell_bytes = 64;
  for (const PlainMap& map : maps) {
    // The cell width is read from edge_list_2[1], so a map needs two columns.
    if (map.side < 2) continue;
    cell_bytes = std::max(cell_bytes, map.edge_list_2[1]);
    for (uint64_t row = 0; row < map.side; ++row) {
      for (uint64_t column = 0; column < map.side; ++column) {
        const uint64_t count = map.cells[row * map.side + column];
        if (count == 0) continue;
        counters.push_back(
            {map.addr_size, {map.edge_list_1[row] + map.edge_list_2[column], count}});
      }
    }
  }
  std::set<uint64_t> chunks;
  while (true) {
    chunks.clear();
    for (const auto& [size, counter] : counters) chunks.insert(counter.first / cell_bytes / side);
    if (chunks.size() <= side) break;
    cell_bytes *= 2;
  }
  const std::vector<uint64_t> rows(chunks.begin(), chunks.end());
  std::map<uint32_t, PlainMap> merged;
  for (const PlainMap& map : maps) {
    PlainMap& out = merged[map.addr_size];
    out.addr_size = map.addr_size;
    out.side = side;
    out.cells.assign(uint64_t{side} * side, 0);
    out.edge_list_1.assign(side, 0);
    out.edge_list_2.assign(side, 0);
    for (uint64_t i = 0; i < side; ++i) {
      if (i < rows.size()) out.edge_list_1[i] = rows[i] * side * cell_bytes;
      out.edge_list_2[i] = i * cell_bytes;
    }
  }
  for (const auto& [size, counter] : counters) {
    const auto [address, count] = counter;
    // With side 4 and 64-byte cells, address 1000 is in cell 15: chunk 3, column 3, covering 960
    // to 1023.
    const uint64_t chunk = address / cell_bytes / side;
    uint64_t row = 0;
    while (rows[row] != chunk) ++row;
    merged[size].cells[row * side + address / cell_bytes % side] += count;
  }
  return merged;
}

}  // namespace zemlo::testing
