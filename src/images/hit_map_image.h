// Drawing hit maps as pictures, and the hit colour shared by every picture.
#pragma once

#include <wx/image.h>

#include <cstdint>
#include <string>

#include "model/hit_map.h"

namespace zemlo {

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

// The colour of a counter `value` against the largest counter `max` of the
// same picture, for 0 < value <= max: red grows with value / max, blue is 127.
inline Rgb hit_colour(uint64_t value, uint64_t max) {
  const double ratio = static_cast<double>(value) / static_cast<double>(max);
  return {static_cast<uint8_t>(ratio * 255.0), 0, 127};
}

enum class Orientation {
  TopDown,   // column index j = 0 is the top row
  BottomUp,  // column index j = 0 is the bottom row
};

// Draws `map` as a side × side picture: cell (i, j) becomes pixel x = i, with
// y = j (top-down) or side - 1 - j (bottom-up), in the hit colour. Cells of 0
// stay black, or transparent with `transparent_background`. A map of side 0
// gives an invalid (0 × 0) image.
wxImage draw_hit_map(const HitMap& map, Orientation orientation, bool transparent_background);

// Saves `image` as a PNG file at `path` (UTF-8), whatever its extension. False
// when the image is empty or the file cannot be written.
bool save_png(const wxImage& image, const std::string& path);

// Makes the PNG writer available; call once before the first save_png.
void init_image_handlers();

}  // namespace zemlo
