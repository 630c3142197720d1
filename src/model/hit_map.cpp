#include "model/hit_map.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

namespace zemlo {

CounterArray::CounterArray(const std::vector<uint64_t>& values) : size_(values.size()) {
  if (values.empty()) return;
  auto* copy = static_cast<uint64_t*>(std::malloc(values.size() * sizeof(uint64_t)));
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy, values.data(), values.size() * sizeof(uint64_t));
  values_.reset(copy);
}

CounterArray CounterArray::adopt(uint64_t* values, size_t size) {
  CounterArray array;
  array.values_.reset(values);
  array.size_ = values ? size : 0;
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
      scale_shift_(scale_shift) {}

uint64_t HitMap::hits() const {
  const auto values = cells();
  return std::accumulate(values.begin(), values.end(), uint64_t{0});
}

uint64_t HitMap::max_cell() const {
  const auto values = cells();
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

}  // namespace zemlo
