// Reads PNG files with libpng, independently of the image library that wrote
// them, so tests see exactly what a viewer would.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zemlo::testing {

struct Rgba {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t alpha = 0;
  bool operator==(const Rgba&) const = default;
};

void PrintTo(const Rgba& pixel, std::ostream* out);

struct DecodedPng {
  bool ok = false;
  uint32_t width = 0;
  uint32_t height = 0;
  int color_type = -1;  // PNG_COLOR_TYPE_*, as stored in the file
  int bit_depth = 0;
  int channels = 0;             // as stored: 3 for RGB, 4 for RGBA
  std::vector<uint8_t> pixels;  // rows top to bottom, `channels` bytes a pixel

  // Red, green, blue and alpha of pixel (x, y); alpha is 255 without an alpha
  // channel.
  Rgba at(uint32_t x, uint32_t y) const;
  // Every pixel that way, row by row from the top.
  std::vector<Rgba> rgba() const;
};

// Decodes the file at `path` without any transformation; ok is false when the
// file is missing or is not a PNG of 8-bit RGB or RGBA.
DecodedPng decode_png(const std::string& path);

}  // namespace zemlo::testing
