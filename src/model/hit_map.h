// One memory hit map of a block: a square grid of access counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zemlo {

// The counters of one hit map: side × side cells, row by row (cell (r, c) at
// r × side + c), and the two edge lists of side values each. A view of
// memory that someone else holds: the map itself (a map made in memory), or
// the record being read (ResultFile::with_maps).
struct MapCounters {
  uint32_t side = 0;
  std::span<const uint64_t> cells;
  std::span<const uint64_t> edge_list_1;
  std::span<const uint64_t> edge_list_2;

  uint64_t cell(uint32_t row, uint32_t column) const {
    return cells[static_cast<size_t>(row) * side + column];
  }
};

// A hit map as the block tree keeps it: what every report needs without its
// counters (side, address size, scale shift, hits, largest cell). A map
// loaded by ResultFile leaves its counters in the file, which hands them out
// on request (ResultFile::with_maps); a map made in memory, or loaded by
// load_result_file, holds them.
class HitMap {
 public:
  HitMap() = default;
  // A map whose counters stay in its result file.
  HitMap(uint32_t side, uint32_t addr_size, uint8_t scale_shift, uint64_t hits, uint64_t max_cell)
      : side_(side),
        addr_size_(addr_size),
        scale_shift_(scale_shift),
        hits_(hits),
        max_cell_(max_cell) {}
  // A map holding its counters: `cells` side × side row by row and
  // `edge_list_1` side values, where side is the length of `edge_list_2`.
  // Arrays that do not agree make an empty map of side 0, so a map holds
  // exactly side × side cells and its users need no checks of their own.
  HitMap(std::vector<uint64_t> cells, std::vector<uint64_t> edge_list_1,
         std::vector<uint64_t> edge_list_2, uint32_t addr_size, uint8_t scale_shift);

  uint32_t side() const { return side_; }
  uint32_t addr_size() const { return addr_size_; }
  uint8_t scale_shift() const { return scale_shift_; }
  // Sum of all cells, wrapping on overflow.
  uint64_t hits() const { return hits_; }
  // Largest cell; 0 for a map without cells.
  uint64_t max_cell() const { return max_cell_; }

  // Whether the map holds its counters; those it holds, or none.
  bool holds_counters() const { return held_ != nullptr; }
  MapCounters counters() const;
  std::span<const uint64_t> cells() const { return counters().cells; }
  std::span<const uint64_t> edge_list_1() const { return counters().edge_list_1; }
  std::span<const uint64_t> edge_list_2() const { return counters().edge_list_2; }
  // Cell of `row` and `column`, both below side(), of a map that holds its
  // counters.
  uint64_t cell(uint32_t row, uint32_t column) const { return counters().cell(row, column); }

 private:
  struct Held {
    std::vector<uint64_t> cells;
    std::vector<uint64_t> edge_list_1;
    std::vector<uint64_t> edge_list_2;
  };

  uint32_t side_ = 0;
  uint32_t addr_size_ = 0;
  uint8_t scale_shift_ = 0;
  uint64_t hits_ = 0;
  uint64_t max_cell_ = 0;
  std::unique_ptr<const Held> held_;
};

// Hits and largest cell of `cells`, as HitMap keeps them; true when the sum
// went past 2^64 - 1 and wrapped.
bool sum_cells(std::span<const uint64_t> cells, uint64_t& hits, uint64_t& max_cell);

}  // namespace zemlo
