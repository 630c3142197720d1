/*
 * Decodes a PNG into one contiguous byte buffer and gives access to it by pixel. decode_png owns
 * the file handle and leaves the libpng work to read_into, whose result becomes ok. The pixel
 * accessors then compute offsets from the width and channel count stored beside the buffer, so
 * these must stay in step with it.
 */
#include "support/png_decoder.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace zemlo::testing {

// GoogleTest finds this by argument-dependent lookup when it prints a failed comparison. The int
// conversions matter, as a stream would write a uint8_t as a character.
void PrintTo(const Rgba& pixel, std::ostream* out) {
  *out << "rgba(" << int{pixel.red} << ", " << int{pixel.green} << ", " << int{pixel.blue} << ", "
       << int{pixel.alpha} << ")";
}

Rgba DecodedPng::at(uint32_t x, uint32_t y) const {
  // With width 10 and 3 channels, pixel (2, 1) starts at byte (1 * 10 + 2) * 3 = 36. Coordinates
  // are not checked against the size.
  const uint8_t* pixel = pixels.data() + (static_cast<size_t>(y) * width + x) * channels;
  return {pixel[0], pixel[1], pixel[2], channels == 4 ? pixel[3] : uint8_t{255}};
}

std::vector<Rgba> DecodedPng::rgba() const {
  std::vector<Rgba> all;
  all.reserve(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) all.push_back(at(x, y));
  }
  return all;
}

namespace {

// Kept apart from decode_png so that no object with a destructor lives in the
// frame that libpng may longjmp out of.
bool read_into(FILE* file, DecodedPng& result) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // A libpng error in any later call jumps back here with a nonzero value, so this branch cleans
  // up for all of them.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  result.width = png_get_image_width(png, info);
  result.height = png_get_image_height(png, info);
  result.color_type = png_get_color_type(png, info);
  result.bit_depth = png_get_bit_depth(png, info);
  result.channels = png_get_channels(png, info);
  // Eight-bit samples make a row exactly width * channels bytes, the layout that at() relies on.
  const bool supported = result.bit_depth == 8 && (result.color_type == PNG_COLOR_TYPE_RGB ||
                                                   result.color_type == PNG_COLOR_TYPE_RGB_ALPHA);
  if (supported) {
    const size_t row_bytes = png_get_rowbytes(png, info);
    result.pixels.resize(row_bytes * result.height);
    for (uint32_t y = 0; y < result.height; ++y) {
      png_read_row(png, result.pixels.data() + y * row_bytes, nullptr);
    }
    png_read_end(png, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return supported;
}

}  // namespace

DecodedPng decode_png(const std::string& path) {
  DecodedPng result;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return result;
  result.ok = read_into(file.get(), result);
  return result;
}

}  // namespace zemlo::testing
