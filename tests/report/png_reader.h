// Reads PNG files with libpng, independently of the image library that wrote
// them, so the tests check the files a browser would see.
#pragma once

#include <cstdint>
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

struct PngPicture {
  bool ok = false;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<Rgba> pixels;  // row by row, top row first

  const Rgba& at(uint32_t x, uint32_t y) const { return pixels[size_t{y} * width + x]; }
};

// The picture in `path` as 8-bit RGBA; ok is false when it cannot be decoded.
PngPicture read_png(const std::string& path);

}  // namespace zemlo::testing
