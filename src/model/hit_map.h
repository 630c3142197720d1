// One memory hit map of a block: a square grid of access counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

namespace zemlo {

// A fixed array of 64-bit counters in memory from malloc. It can adopt an
// array the result reader decoded, so a map's cells are copied only once on
// their way from the file into the model.
class CounterArray {
 public:
  CounterArray() = default;
  explicit CounterArray(const std::vector<uint64_t>& values);
  // Takes ownership of `values`, which must come from malloc (or be null when
  // `size` is 0).
  static CounterArray adopt(uint64_t* values, size_t size);

  std::span<const uint64_t> view() const { return {values_.get(), size_}; }
  size_t size() const { return size_; }

 private:
  struct FreeDeleter {
    void operator()(uint64_t* values) const { std::free(values); }
  };
  std::unique_ptr<uint64_t[], FreeDeleter> values_;
  size_t size_ = 0;
};

class HitMap {
 public:
  HitMap() = default;
  // `cells` holds side × side counters row by row, where side is the length
  // of `edge_list_2`.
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
  uint64_t hits() const;
  // Largest cell; 0 for a map without cells.
  uint64_t max_cell() const;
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
};

}  // namespace zemlo
