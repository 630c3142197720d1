/*
 * Sets up maps that hold their own counters and works out the totals kept beside them.
 */
#include "model/hit_map.h"

#include <algorithm>

namespace zemlo {

HitMap::HitMap(std::vector<uint64_t> cells, std::vector<uint64_t> edge_list_1,
               std::vector<uint64_t> edge_list_2, uint32_t addr_size, uint8_t scale_shift)
    : addr_size_(addr_size), scale_shift_(scale_shift) {
  const size_t side = edge_list_2.size();
  // Returning here leaves side, hits and largest cell at 0 and no counters held.
  if (cells.size() != side * side || edge_list_1.size() != side) return;
  side_ = static_cast<uint32_t>(side);
  // Has to run before the cells are moved away below.
  sum_cells(cells, hits_, max_cell_);
  held_ = std::make_unique<const Held>(
      Held{std::move(cells), std::move(edge_list_1), std::move(edge_list_2)});
}

MapCounters HitMap::counters() const {
  if (!held_) return {};
  return {side_, held_->cells, held_->edge_list_1, held_->edge_list_2};
}

bool sum_cells(std::span<const uint64_t> cells, uint64_t& hits, uint64_t& max_cell) {
  uint64_t sum = 0;
  uint64_t max = 0;
  bool wrapped = false;
  for (const uint64_t cell : cells) {
    // The |= remembers a wrap at an earlier cell when later additions fit.
    wrapped |= __builtin_add_overflow(sum, cell, &sum);
    max = std::max(max, cell);
  }
  hits = sum;
  max_cell = max;
  return wrapped;
}

}  // namespace zemlo
