// The floor for `html`: load the result file and write the same pictures with
// a bare libpng writer (8-bit RGBA, the settings save_png uses for transparent
// pictures: no filter, zlib's default level, 256 KiB buffer), from pixels drawn in one tight loop,
// on a given number of threads. No template copy, no data.js, no image library.
//
//   html_floor <result file> <output folder> <threads>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "images/hit_map_image.h"
#include "model/block_walk.h"
#include "model/result_loader.h"
#include "report/combined_image.h"

namespace zemlo {
namespace {

bool write_rgba_png(const std::string& path, uint32_t width, uint32_t height,
                    const std::vector<png_bytep>& rows) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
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
  return std::fclose(file) == 0;
}

void put_hit(png_bytep pixel, uint64_t value, uint64_t max) {
  const Rgb colour = hit_colour(value, max);
  pixel[0] = colour.red;
  pixel[1] = colour.green;
  pixel[2] = colour.blue;
  pixel[3] = 255;
}

struct Canvas {
  std::vector<png_byte> pixels;
  std::vector<png_bytep> rows;
  void layout(uint64_t width, uint64_t height) {
    pixels.assign(width * height * 4, 0);
    rows.resize(height);
    for (uint64_t y = 0; y < height; ++y) rows[y] = pixels.data() + y * width * 4;
  }
};

}  // namespace
}  // namespace zemlo

int main(int argc, char** argv) {
  using namespace zemlo;
  if (argc != 4) {
    std::fprintf(stderr, "usage: html_floor <result file> <output folder> <threads>\n");
    return 2;
  }
  const std::string hmaps = std::string(argv[2]) + "/hmaps";
  std::filesystem::create_directories(hmaps);
  Block root;
  if (!load_result_file(root, argv[1])) return 1;

  // Every picture as a task, maps first, then the combined ones.
  std::vector<std::function<void(Canvas&)>> tasks;
  for_each_block_depth_first(root, [&](const Block& block) {
    for (const auto& map : block.maps()) {
      if (map->side() == 0) continue;
      tasks.push_back([&block, map = map.get(), &hmaps](Canvas& canvas) {
        const uint32_t side = map->side();
        canvas.layout(side, side);
        const uint64_t max = map->max_cell();
        const LoadedCells loaded = map->load_cells();
        const std::span<const uint64_t> cells = loaded.cells();
        for (uint32_t i = 0; i < side && !cells.empty(); ++i) {
          for (uint32_t j = 0; j < side; ++j) {
            const uint64_t value = cells[size_t{i} * side + j];
            if (value != 0) put_hit(canvas.rows[side - 1 - j] + i * 4, value, max);
          }
        }
        write_rgba_png(hmaps + "/block-" + std::to_string(block.id()) + "_addr-" +
                           std::to_string(map->addr_size()) + ".png",
                       side, side, canvas.rows);
      });
    }
  });
  for_each_block_depth_first(root, [&](const Block& block) {
    if (block.maps().empty()) return;
    tasks.push_back([&block, &hmaps](Canvas& canvas) {
      CombinedGrid grid;
      if (combine_hit_maps(block, kMaxCombinedCounters, grid) != CombineResult::Done) return;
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
    });
  });

  std::atomic<size_t> next = 0;
  const unsigned threads = std::max(1, std::atoi(argv[3]));
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      Canvas canvas;
      for (size_t index; (index = next++) < tasks.size();) tasks[index](canvas);
    });
  }
  for (auto& worker : workers) worker.join();
  return 0;
}
