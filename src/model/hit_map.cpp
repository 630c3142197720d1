#include "model/hit_map.h"

#include <algorithm>
#include <cstring>

namespace zemlo {

CounterArray::CounterArray(const std::vector<uint64_t>& values) : size_(values.size()) {
  if (values.empty()) return;
  std::shared_ptr<uint64_t[]> copy(new uint64_t[values.size()]);
  std::memcpy(copy.get(), values.data(), values.size() * sizeof(uint64_t));
  values_ = std::shared_ptr<const uint64_t>(copy, copy.get());
}

std::optional<CounterArray> CounterArray::copy_into(const std::shared_ptr<CellArena>& arena,
                                                    const uint64_t* values, size_t count) {
  CounterArray array;
  if (count == 0) return array;
  uint64_t* copy = arena->allocate(count);
  if (!copy) return std::nullopt;
  std::memcpy(copy, values, count * sizeof(uint64_t));
  // Shares the arena's lifetime: the arena goes with the last array in it.
  array.values_ = std::shared_ptr<const uint64_t>(arena, copy);
  array.size_ = count;
  return array;
}

HitMap::HitMap(const std::vector<uint64_t>& cells, const std::vector<uint64_t>& edge_list_1,
               const std::vector<uint64_t>& edge_list_2, uint32_t addr_size, uint8_t scale_shift)
    : HitMap(CounterArray(cells), CounterArray(edge_list_1), CounterArray(edge_list_2), addr_size,
             scale_shift) {}

HitMap::HitMap(CounterArray cells, CounterArray edge_list_1, CounterArray edge_list_2,
               uint32_t addr_size, uint8_t scale_shift)
    : cells_(std::move(cells)),
      edge_list_1_(std::move(edge_list_1)),
      edge_list_2_(std::move(edge_list_2)),
      addr_size_(addr_size),
      scale_shift_(scale_shift) {
  const size_t side = edge_list_2_.size();
  if (cells_.size() != side * side || edge_list_1_.size() != side) {
    cells_ = edge_list_1_ = edge_list_2_ = CounterArray();
    return;
  }
  for (const uint64_t cell : cells_.view()) {
    hits_ += cell;
    max_cell_ = std::max(max_cell_, cell);
  }
}

}  // namespace zemlo
