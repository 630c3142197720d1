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
// Blue is never 0, so a hit is never black (the background colour).
inline Rgb hit_colour(uint64_t value, uint64_t max) {
  const double ratio = static_cast<double>(value) / static_cast<double>(max);
  return {static_cast<uint8_t>(ratio * 255.0), 0, 127};
}

enum class Orientation {
  TopDown,   // column index j = 0 is the top row
  BottomUp,  // column index j = 0 is the bottom row
};

// Draws `map`, whose counters are `counters` (as its result file hands them
// out), as a side × side picture: cell (i, j) becomes pixel x = i, with y = j
// (top-down) or side - 1 - j (bottom-up), in the hit colour against the map's
// largest cell. Cells of 0 stay black, or transparent with
// `transparent_background`. A map of side 0, one too large for the image
// library, or counters of another side give an invalid image (IsOk() is
// false), which save_png refuses.
wxImage draw_hit_map(const HitMap& map, const MapCounters& counters, Orientation orientation,
                     bool transparent_background);

// Saves `image` as a PNG file at `path`, whatever its extension, with writer
// settings chosen by measurement on hit-map pictures (mostly black, a few
// coloured cells; see bench/images). True only when the whole picture reached
// the file and the file was closed without error; false when the image is
// invalid or the file cannot be written completely (a full disk), and then no
// partial regular file is left. The image library prints nothing, whatever
// happens, and `image` is left as it was.
bool save_png(const wxImage& image, const std::string& path);

// Makes the PNG writer available; call before the first save. Calling it
// again is harmless.
void init_image_handlers();

// Frees what init_image_handlers made; the next save needs a new init.
void release_image_handlers();

}  // namespace zemlo
