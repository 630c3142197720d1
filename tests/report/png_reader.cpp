/*
 * Copies a decoded PNG into a flat list of pixels, row by row, and sets ok last.
 */
#include "png_reader.h"

#include "support/png_decoder.h"

namespace zemlo::testing {

PngPicture read_png(const std::string& path) {
  const DecodedPng png = decode_png(path);
  PngPicture picture;
  // A failed decode gives the default picture: ok false, 0 by 0, no pixels.
  if (!png.ok) return picture;
  picture.width = png.width;
  picture.height = png.height;
  picture.pixels.reserve(size_t{png.width} * png.height);
  for (uint32_t y = 0; y < png.height; ++y) {
    for (uint32_t x = 0; x < png.width; ++x) {
      const auto [red, green, blue, alpha] = png.at(x, y);
      picture.pixels.push_back({red, green, blue, alpha});
    }
  }
  picture.ok = true;
  return picture;
}

}  // namespace zemlo::testing
