// What the pages' own files cost html, against data.js, which html writes
// anyway: js/tree.js and js/maps/block-<id>.js for 20,000 blocks with 4 maps
// of side 64 each (a tenth of the cells hit, as report_bench), as texts in
// memory and as files on the disk.
//   build/bench/pages/page_data_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "model/block_walk.h"
#include "pagedata/block_json.h"
#include "pagedata/page_data.h"

namespace fs = std::filesystem;

namespace zemlo {
namespace {

constexpr int kBlocks = 20'000;
// With 64 × 64 cells a map, this comes to 80,000 maps and 327,680,000 generated cells.
constexpr int kMapsPerBlock = 4;
constexpr uint32_t kSide = 64;

}  // namespace

// The lambda runs once, on the first call, and the static keeps the tree until the process ends,
// so the benchmarks share one tree. The fixed seed makes it the same in every run.
const Block& tree() {
  static const std::unique_ptr<Block> root = [] {
    std::mt19937_64 random(42);
    std::bernoulli_distribution hit(0.1);
    // This distribution starts at 0 and averages 99, so the 1 added below makes a hit cell at
    // least 1 and 100 on average.
    std::geometric_distribution<uint64_t> count(0.01);
    // These pointers own nothing: each block belongs to its parent, and the root to the static.
    // Block n sits at position n - 1.
    std::vector<Block*> blocks;
    auto make = [&](int index) {
      auto block = std::make_unique<Block>();
      block->set_id(static_cast<uint64_t>(index));
      block->set_name(index == 1 ? "root" : "s block_" + std::to_string(index));
      block->set_instances(static_cast<uint64_t>(index));
      block->set_instructions(static_cast<uint64_t>(index) * 1000);
      for (int map = 0; map < kMapsPerBlock; ++map) {
        std::vector<uint64_t> cells(size_t{kSide} * kSide);
        for (auto& cell : cells) cell = hit(random) ? 1 + count(random) : 0;
        std::vector<uint64_t> rows(kSide), columns(kSide);
        for (uint32_t k = 0; k < kSide; ++k) {
          rows[k] = 0x7ffd00000000u + k * 4096u;
          columns[k] = k * 8u;
        }
        // The four maps get 1, 2, 4 and 8 here, paired with 0 to 3.
        block->add_map(
            std::make_unique<HitMap>(cells, rows, columns, 1u << map, static_cast<uint8_t>(map)));
      }
      return block;
    };
    auto root = make(1);
    blocks.push_back(root.get());
    for (int index = 2; index <= kBlocks; ++index) {
      // Each block takes up to eight children in order: blocks 2 to 9 go under position 0, the
      // root, and 10 to 17 under position 1, block 2. The parent's position is always filled
      // already.
      blocks.push_back(&blocks[static_cast<size_t>((index - 2) / 8)]->add_child(make(index)));
    }
    return root;
  }();
  return *root;
}

namespace {

// The tree is built in memory: its maps hold their counters.
const ResultFile kInMemory;

void DataJs(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = make_data_js(tree(), {});
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void PageDataTexts(benchmark::State& state) {
  // Made before the loop, so the time covers only what comes on top of data.js.
  const std::string data_js = make_data_js(tree(), {});
  size_t bytes = 0;
  for (auto _ : state) {
    // Assigning rather than adding restarts the sum in each pass, so MB describes one pass and not
    // all five.
    bytes = make_tree_js(data_js).size();
    for_each_block_depth_first(tree(), [&](const Block& block) {
      const std::string text = make_block_maps_js(kInMemory, block);
      bytes += text.size();
      benchmark::DoNotOptimize(text.data());
    });
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void PageDataFiles(benchmark::State& state) {
  const std::string data_js = make_data_js(tree(), {});
  // mkdtemp overwrites the X characters in place, so it needs a writable string.
  std::string pattern = (fs::temp_directory_path() / "zemlo-page-data-bench-XXXXXX").string();
  const std::string folder = mkdtemp(pattern.data());
  std::ostringstream messages;
  ReportLog log(messages);
  for (auto _ : state) {
    state.PauseTiming();
    // Removed with the clock stopped, so each pass writes the map files anew and the deletion
    // isn't timed.
    fs::remove_all(folder + "/maps");
    state.ResumeTiming();
    write_page_data(kInMemory, tree(), data_js, std::filesystem::path(folder), log);
  }
  fs::remove_all(folder);
  // Failures are collected in memory, so they can still be reported after the folder is gone.
  if (log.any_failure()) state.SkipWithError(messages.str().c_str());
}

// Wall-clock time also counts waiting for the disk, which CPU time would leave out of
// PageDataFiles.
BENCHMARK(DataJs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(PageDataTexts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(PageDataFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace zemlo

int main(int argc, char** argv) {
  zemlo::tree();  // built once, before any timing
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
