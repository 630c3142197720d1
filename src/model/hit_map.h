// One memory hit map of a block: a square grid of access counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "model/cell_arena.h"

namespace zemlo {

// A fixed array of 64-bit counters, either its own or part of a CellArena
// that it keeps alive.
class CounterArray {
 public:
  CounterArray() = default;
  explicit CounterArray(const std::vector<uint64_t>& values);
  // A copy of `count` values in memory from `arena`; nothing when the arena
  // has no room left.
  static std::optional<CounterArray> copy_into(const std::shared_ptr<CellArena>& arena,
                                               const uint64_t* values, size_t count);

  std::span<const uint64_t> view() const { return {values_.get(), size_}; }
  size_t size() const { return size_; }

 private:
  std::shared_ptr<const uint64_t> values_;
  size_t size_ = 0;
};

class HitMap {
 public:
  HitMap() = default;
  // `cells` holds side × side counters row by row and `edge_list_1` side
  // values, where side is the length of `edge_list_2`. Arrays that do not
  // agree make an empty map of side 0, so every map holds exactly side × side
  // cells and its users need no checks of their own.
  HitMap(const std::vector<uint64_t>& cells, const std::vector<uint64_t>& edge_list_1,
         const std::vector<uint64_t>& edge_list_2, uint32_t addr_size, uint8_t scale_shift);
  HitMap(CounterArray cells, CounterArray edge_list_1, CounterArray edge_list_2, uint32_t addr_size,
         uint8_t scale_shift);

  uint32_t side() const { return static_cast<uint32_t>(edge_list_2_.size()); }
  uint32_t addr_size() const { return addr_size_; }
  uint8_t scale_shift() const { return scale_shift_; }
  std::span<const uint64_t> cells() const { return cells_.view(); }
  std::span<const uint64_t> edge_list_1() const { return edge_list_1_.view(); }
  std::span<const uint64_t> edge_list_2() const { return edge_list_2_.view(); }

  // Sum of all cells, wrapping on overflow.
  uint64_t hits() const { return hits_; }
  // Largest cell; 0 for a map without cells.
  uint64_t max_cell() const { return max_cell_; }
  // Cell of `row` and `column`, both below side().
  uint64_t cell(uint32_t row, uint32_t column) const {
    return cells()[static_cast<size_t>(row) * side() + column];
  }

 private:
  CounterArray cells_;
  CounterArray edge_list_1_;
  CounterArray edge_list_2_;
  uint32_t addr_size_ = 0;
  uint8_t scale_shift_ = 0;
  // Taken once, while the cells are fresh in the cache: the reports ask for
  // them, and a second pass over gigabytes of counters would cost as much as
  // copying them did.
  uint64_t hits_ = 0;
  uint64_t max_cell_ = 0;
};

}  // namespace zemlo
