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
#include "model/result_file.h"
#include "png_floor.h"

int main(int argc, char** argv) {
  using namespace zemlo;
  if (argc != 4) {
    std::fprintf(stderr, "usage: html_floor <result file> <output folder> <threads>\n");
    return 2;
  }
  const std::string hmaps = std::string(argv[2]) + "/hmaps";
  std::filesystem::create_directories(hmaps);
  const ResultFile file = ResultFile::open(argv[1]);
  if (!file.loaded()) return 1;
  const Block& root = file.root();

  // Every picture as a task, maps first, then the combined ones.
  std::vector<std::function<void(FloorCanvas&)>> tasks;
  for_each_block_depth_first(root, [&](const Block& block) {
    for (size_t index = 0; index < block.maps().size(); ++index) {
      if (block.maps()[index]->side() == 0) continue;
      tasks.push_back([&file, &block, index, &hmaps](FloorCanvas& canvas) {
        write_floor_map_picture(canvas, file, block, index, hmaps);
      });
    }
  });
  for_each_block_depth_first(root, [&](const Block& block) {
    if (block.maps().empty()) return;
    tasks.push_back([&file, &block, &hmaps](FloorCanvas& canvas) {
      write_floor_combined_picture(canvas, file, block, hmaps);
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
