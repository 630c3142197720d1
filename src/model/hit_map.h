// One memory hit map of a block: a square grid of access counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zemlo {

class HitMap {
 public:
  HitMap() = default;
  // `cells` holds side × side counters row by row, where side is the length
  // of `edge_list_2`.
  HitMap(std::vector<uint64_t> cells, std::vector<uint64_t> edge_list_1,
         std::vector<uint64_t> edge_list_2, uint32_t addr_size, uint8_t scale_shift);

  uint32_t side() const { return static_cast<uint32_t>(edge_list_2_.size()); }
  uint32_t addr_size() const { return addr_size_; }
  uint8_t scale_shift() const { return scale_shift_; }
  const std::vector<uint64_t>& cells() const { return cells_; }
  const std::vector<uint64_t>& edge_list_1() const { return edge_list_1_; }
  const std::vector<uint64_t>& edge_list_2() const { return edge_list_2_; }

  // Sum of all cells, wrapping on overflow.
  uint64_t hits() const;
  // Largest cell; 0 for a map without cells.
  uint64_t max_cell() const;
  // Cell of `row` and `column`, both below side().
  uint64_t cell(uint32_t row, uint32_t column) const {
    return cells_[static_cast<size_t>(row) * side() + column];
  }

 private:
  std::vector<uint64_t> cells_;
  std::vector<uint64_t> edge_list_1_;
  std::vector<uint64_t> edge_list_2_;
  uint32_t addr_size_ = 0;
  uint8_t scale_shift_ = 0;
};

}  // namespace zemlo
