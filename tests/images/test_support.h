// Hand-built hit maps for the image tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/hit_map.h"

namespace zemlo::testing {

// A hit map of `side` × `side` cells given row by row (cell (i, j) at i × side + j).
inline std::unique_ptr<HitMap> make_map(uint32_t side, std::vector<uint64_t> cells,
                                        uint32_t addr_size = 8) {
  return std::make_unique<HitMap>(std::move(cells), std::vector<uint64_t>(side),
                                  std::vector<uint64_t>(side), addr_size, 0);
}

}  // namespace zemlo::testing
