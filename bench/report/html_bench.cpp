// The html report against its floor.
//
// Both sides load the same result file (20,000 blocks, 4 maps of side 64 with
// address sizes 1, 2, 4, 8 and scale shifts 0..3, a tenth of the cells hit)
// and write the same 100,000 pictures: 80,000 per-map pictures of 64 × 64 and
// 20,000 combined pictures of 64 × 512. The floor writes them with libpng
// directly, as 8-bit RGBA with the compression settings save_png chooses for
// transparent pictures, from pixels drawn in one tight loop; the report goes
// through the image library, and also rebuilds the folder, copies the template
// and writes data.js. The *Pictures pair leaves loading out: the tree is
// loaded once and only the pictures are written.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "images/hit_map_image.h"
#include "model/block_walk.h"
#include "model/result_file.h"
#include "pictures/combined_image.h"
#include "pictures/html_report.h"
#include "pictures/map_images.h"
#include "png_floor.h"
#include "resultwriter/result_writer.h"

namespace fs = std::filesystem;

namespace zemlo {
namespace {

constexpr int kBlocks = 20'000;
constexpr int kMapsPerBlock = 4;
constexpr uint16_t kSide = 64;
constexpr int kPictures = kBlocks * kMapsPerBlock + kBlocks;

struct Workspace {
  std::string folder;
  std::string result_file;
  std::string output;

  Workspace() {
    std::string pattern = (fs::temp_directory_path() / "zemlo-report-bench-XXXXXX").string();
    folder = mkdtemp(pattern.data());
    result_file = folder + "/bench.zres";
    output = folder + "/out";
    write_result_file();
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  void write_result_file() const {
    std::ofstream out(result_file, std::ios::binary);
    tools::ResultFileWriter writer(out);
    std::mt19937_64 random(42);
    for (int index = 1; index <= kBlocks; ++index) {
      tools::BlockSpec block;
      block.id = static_cast<uint32_t>(index);
      block.parent_id = index == 1 ? 0 : static_cast<uint32_t>((index - 2) / 8 + 1);
      block.type = static_cast<uint8_t>(index % 3);
      block.name = index == 1 ? "root" : "s block_" + std::to_string(index);
      block.instances = static_cast<uint64_t>(index);
      block.instructions = static_cast<uint64_t>(index) * 1000;
      block.maps = tools::random_maps(random, kSide, kMapsPerBlock);
      writer.add_block(block, 6);
    }
  }

  void clear_output() const {
    std::error_code ec;
    fs::remove_all(output, ec);
  }
};

Workspace& workspace() {
  static Workspace instance;
  return instance;
}

// The floor: the same pictures, drawn straight into RGBA rows.
void write_floor_pictures(const ResultFile& file, const std::string& hmaps) {
  FloorCanvas canvas;
  for_each_block_depth_first(file.root(), [&](const Block& block) {
    for (size_t index = 0; index < block.maps().size(); ++index)
      write_floor_map_picture(canvas, file, block, index, hmaps);
  });
  for_each_block_depth_first(file.root(), [&](const Block& block) {
    write_floor_combined_picture(canvas, file, block, hmaps);
  });
}

void report_per_picture(benchmark::State& state) {
  state.counters["per_picture"] =
      benchmark::Counter(static_cast<double>(kPictures) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Load(benchmark::State& state) {
  const Workspace& work = workspace();
  for (auto _ : state) {
    const ResultFile file = ResultFile::open(work.result_file);
    benchmark::DoNotOptimize(file.loaded());
  }
}

void BM_Floor(benchmark::State& state) {
  const Workspace& work = workspace();
  for (auto _ : state) {
    state.PauseTiming();
    work.clear_output();
    fs::create_directories(work.output + "/hmaps");
    state.ResumeTiming();
    const ResultFile file = ResultFile::open(work.result_file);
    if (!file.loaded()) state.SkipWithError("cannot load");
    write_floor_pictures(file, work.output + "/hmaps");
  }
  report_per_picture(state);
}

void BM_Html(benchmark::State& state) {
  const Workspace& work = workspace();
  std::ostringstream messages;
  static const bool handlers_ready = (init_image_handlers(), true);
  benchmark::DoNotOptimize(handlers_ready);
  for (auto _ : state) {
    state.PauseTiming();
    work.clear_output();
    state.ResumeTiming();
    const ResultFile file = ResultFile::open(work.result_file);
    if (!file.loaded()) state.SkipWithError("cannot load");
    if (write_html_report(file, work.result_file, work.output, ZEMLO_STAGED_TEMPLATE, messages,
                          messages) != 0) {
      state.SkipWithError(messages.str().c_str());
    }
  }
  report_per_picture(state);
}

const ResultFile& loaded_file() {
  static const ResultFile file = ResultFile::open(workspace().result_file);
  return file;
}

void BM_FloorPictures(benchmark::State& state) {
  const Workspace& work = workspace();
  const ResultFile& file = loaded_file();
  for (auto _ : state) {
    state.PauseTiming();
    work.clear_output();
    fs::create_directories(work.output + "/hmaps");
    state.ResumeTiming();
    write_floor_pictures(file, work.output + "/hmaps");
  }
  report_per_picture(state);
}

void BM_HtmlPictures(benchmark::State& state) {
  const Workspace& work = workspace();
  const ResultFile& file = loaded_file();
  static const bool handlers_ready = (init_image_handlers(), true);
  benchmark::DoNotOptimize(handlers_ready);
  std::ostringstream messages;
  ReportLog log(messages);
  for (auto _ : state) {
    state.PauseTiming();
    work.clear_output();
    fs::create_directories(work.output + "/hmaps");
    state.ResumeTiming();
    ImageNameTable names;
    write_map_images(file, file.root(), work.output + "/hmaps", names, log);
    write_combined_images(file, file.root(), work.output + "/hmaps", log);
  }
  if (log.any_failure()) state.SkipWithError(messages.str().c_str());
  report_per_picture(state);
}

BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_Html)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_FloorPictures)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_HtmlPictures)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

}  // namespace
}  // namespace zemlo

BENCHMARK_MAIN();
