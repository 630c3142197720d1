/*
 * Draws hit counters as RGBA pixels and saves them as PNG files through libpng. Both picture
 * writers take the same path: get the counters, lay out the canvas, colour the non-zero cells
 * against the picture's largest value, then write the rows. The canvas is changed by each call, so
 * threads drawing at the same time need one each.
 */
#include "png_floor.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "images/hit_map_image.h"
#include "pictures/combined_image.h"

namespace zemlo {
namespace {

bool write_rgba_png(const std::string& path, uint32_t width, uint32_t height,
                    const std::vector<png_bytep>& rows) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so a failure in any later png call closes the file
  // and returns false.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_buffer_size(png, 256 << 10);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Closing flushes buffered bytes, so a full disk may show only here.
  return std::fclose(file) == 0;
}

void put_hit(png_bytep pixel, uint64_t value, uint64_t max) {
  const Rgb colour = hit_colour(value, max);
  pixel[0] = colour.red;
  pixel[1] = colour.green;
  pixel[2] = colour.blue;
  pixel[3] = 255;
}

}  // namespace

void FloorCanvas::layout(uint64_t width, uint64_t height) {
  // Zeroing clears the previous picture and makes each pixel transparent; the writers then skip
  // zero counters.
  pixels.assign(width * height * 4, 0);
  rows.resize(height);
  // Rows point into pixels, which assign may have moved, so they are set again for each layout.
  for (uint64_t y = 0; y < height; ++y) rows[y] = pixels.data() + y * width * 4;
}

void write_floor_map_picture(FloorCanvas& canvas, const ResultFile& file, const Block& block,
                             size_t index, const std::string& hmaps) {
  const HitMap& map = *block.maps()[index];
  const uint32_t side = map.side();
  if (side == 0) return;
  canvas.layout(side, side);
  const uint64_t max = map.max_cell();
  file.with_maps(block, [&](std::span<const MapCounters* const> counters) {
    // Leaves only the lambda: a map without counters still gets a fully transparent picture.
    if (!counters[index]) return;
    const std::span<const uint64_t> cells = counters[index]->cells;
    for (uint32_t i = 0; i < side; ++i) {
      for (uint32_t j = 0; j < side; ++j) {
        const uint64_t value = cells[size_t{i} * side + j];
        // i runs rightwards and j upwards: with side 4, cells[4] (i 1, j 0) lands in rows[3] at
        // byte 4, the bottom row's second pixel.
        if (value != 0) put_hit(canvas.rows[side - 1 - j] + i * 4, value, max);
      }
    }
  });
  write_rgba_png(hmaps + "/block-" + std::to_string(block.id()) + "_addr-" +
                     std::to_string(map.addr_size()) + ".png",
                 side, side, canvas.rows);
}

void write_floor_combined_picture(FloorCanvas& canvas, const ResultFile& file, const Block& block,
                                  const std::string& hmaps) {
  CombinedGrid grid;
  if (combine_hit_maps(file, block, kMaxCombinedCounters, grid) != CombineResult::Done) return;
  canvas.layout(grid.width, grid.height);
  const uint64_t* counters = grid.counters.get();
  const uint64_t max = *std::max_element(counters, counters + grid.size());
  for (uint64_t row = 0; row < grid.height; ++row) {
    for (uint64_t x = 0; x < grid.width; ++x) {
      const uint64_t value = counters[x + grid.width * row];
      if (value != 0) put_hit(canvas.rows[grid.height - 1 - row] + x * 4, value, max);
    }
  }
  write_rgba_png(hmaps + "/block-" + std::to_string(block.id()) + "_combined.png",
                 static_cast<uint32_t>(grid.width), static_cast<uint32_t>(grid.height),
                 canvas.rows);
}

}  // namespace zemlo
