#include "png_reader.h"

#include <png.h>

#include <cstring>

namespace zemlo::testing {

PngPicture read_png(const std::string& path) {
  PngPicture picture;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
  image.format = PNG_FORMAT_RGBA;
  picture.width = image.width;
  picture.height = image.height;
  picture.pixels.resize(size_t{image.width} * image.height);
  if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return PngPicture{};
  }
  picture.ok = true;
  return picture;
}

}  // namespace zemlo::testing
