#include "model/hit_map.h"

#include <algorithm>
#include <numeric>

namespace zemlo {

HitMap::HitMap(std::vector<uint64_t> cells, std::vector<uint64_t> edge_list_1,
               std::vector<uint64_t> edge_list_2, uint32_t addr_size, uint8_t scale_shift)
    : cells_(std::move(cells)),
      edge_list_1_(std::move(edge_list_1)),
      edge_list_2_(std::move(edge_list_2)),
      addr_size_(addr_size),
      scale_shift_(scale_shift) {}

uint64_t HitMap::hits() const { return std::accumulate(cells_.begin(), cells_.end(), uint64_t{0}); }

uint64_t HitMap::max_cell() const {
  return cells_.empty() ? 0 : *std::max_element(cells_.begin(), cells_.end());
}

}  // namespace zemlo
