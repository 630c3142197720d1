// The pictures of `html` written the floor's way: drawn straight into 8-bit
// RGBA rows and saved by a bare libpng writer with the settings save_png
// uses for transparent pictures (no filter, zlib's default level, 256 KiB
// per write). Shared by the report benchmark and html_floor.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/block.h"
#include "model/result_file.h"

namespace zemlo {

// Pixel rows reused from one picture to the next.
struct FloorCanvas {
  std::vector<png_byte> pixels;
  std::vector<png_bytep> rows;
  void layout(uint64_t width, uint64_t height);
};

// hmaps/block-<id>_addr-<size>.png of map `index` of `block`, with the
// counters `file` hands out; nothing for a map of side 0.
void write_floor_map_picture(FloorCanvas& canvas, const ResultFile& file, const Block& block,
                             size_t index, const std::string& hmaps);

// hmaps/block-<id>_combined.png; nothing when the block has no combined
// picture.
void write_floor_combined_picture(FloorCanvas& canvas, const ResultFile& file, const Block& block,
                                  const std::string& hmaps);

}  // namespace zemlo
