// The floor for `html`: load the result file and write the same pictures with
// a bare libpng writer (8-bit RGBA, the settings save_png uses for transparent
// pictures: no filter, zlib's default level, 256 KiB buffer), from pixels drawn in one tight loop,
// on a given number of threads. No template copy, no data.js, no image library.
//
//   html_floor <result file> <output folder> <threads>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "model/block_walk.h"
#include "model/result_loader.h"
#include "png_floor.h"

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
  std::vector<std::function<void(FloorCanvas&)>> tasks;
  for_each_block_depth_first(root, [&](const Block& block) {
    for (const auto& map : block.maps()) {
      if (map->side() == 0) continue;
      tasks.push_back([&block, map = map.get(), &hmaps](FloorCanvas& canvas) {
        write_floor_map_picture(canvas, block, *map, hmaps);
      });
    }
  });
  for_each_block_depth_first(root, [&](const Block& block) {
    if (block.maps().empty()) return;
    tasks.push_back([&block, &hmaps](FloorCanvas& canvas) {
      write_floor_combined_picture(canvas, block, hmaps);
    });
  });

  std::atomic<size_t> next = 0;
  const unsigned threads = std::max(1, std::atoi(argv[3]));
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      FloorCanvas canvas;
      for (size_t index; (index = next++) < tasks.size();) tasks[index](canvas);
    });
  }
  for (auto& worker : workers) worker.join();
  return 0;
}
