// Hand-built hit maps for the image tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "images/hit_map_image.h"
#include "model/hit_map.h"
#include "support/png_decoder.h"

namespace zemlo::testing {

// Pixels as the image tests read them back.
inline constexpr Rgba kBlack = {0, 0, 0, 255};
inline constexpr Rgba kClear = {0, 0, 0, 0};
inline constexpr Rgba kFullHit = {255, 0, 127, 255};  // the largest counter of a picture

// A hit map of `side` × `side` cells given row by row (cell (i, j) at i × side + j).
inline std::unique_ptr<HitMap> make_map(uint32_t side, std::vector<uint64_t> cells,
                                        uint32_t addr_size = 8) {
  return std::make_unique<HitMap>(std::move(cells), std::vector<uint64_t>(side),
                                  std::vector<uint64_t>(side), addr_size, 0);
}

// draw_hit_map of a map made in memory, with the counters it holds.
inline wxImage draw_held(const HitMap& map, Orientation orientation, bool transparent) {
  return draw_hit_map(map, map.counters(), orientation, transparent);
}

}  // namespace zemlo::testing
