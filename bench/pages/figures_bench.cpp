// What js/figures.js costs html, against loading the tree, which html does
// anyway: a result file of 20,000 blocks with 4 maps of side 64 each (a tenth
// of the cells hit, compressed as brax leaves them), each block with a zbst
// and a zloc record and a callstack of 3 frames that zfrm records name.
// LoadTree loads it, records and all; LoadTreeWithoutRecords loads the same
// blocks from a file without string records, so the difference is what
// reading the records costs; FiguresJs is the text made from them.
//   build/bench/pages/figures_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "model/result_file.h"
#include "pagedata/figures_js.h"
#include "resultwriter/result_writer.h"

namespace fs = std::filesystem;

namespace zemlo {
namespace {

constexpr uint32_t kBlocks = 20'000;
constexpr int kMapsPerBlock = 4;
constexpr uint16_t kSide = 64;

// The result file, with its string records or without them.
std::string write_result_file(bool records) {
  std::string pattern = (fs::temp_directory_path() / "zemlo-figures-bench-XXXXXX").string();
  const std::string folder = mkdtemp(pattern.data());
  const std::string file = folder + "/result.zres";
  std::ofstream out(file, std::ios::binary);
  tools::ResultFileWriter writer(out);
  if (records) writer.add_string("zrun", "tool=zemlo bench\ninclusive=1\n");
  if (records) writer.add_string("zmod", "1 /usr/bin/app");
  for (uint64_t frame = 0; frame < 3 && records; ++frame) {
    writer.add_string("zfrm", "module=1\naddress=0x" + std::to_string(1000 + frame) +
                                  "\nfunction=f" + std::to_string(frame) +
                                  "\nfile=app.c\nline=" + std::to_string(10 + frame) + "\n");
  }
  std::mt19937_64 random(42);
  for (uint32_t id = 1; id <= kBlocks; ++id) {
    tools::BlockSpec block;
    block.id = id;
    block.parent_id = id == 1 ? 0 : (id - 2) / 8 + 1;
    block.name =
        id == 1 ? "root" : "s loop " + std::to_string(id) + " in f at app.c:12 (app+0x1000)";
    block.instances = id;
    block.instructions = uint64_t{id} * 1000;
    for (uint64_t frame = 0; frame < 3; ++frame) block.callstack.push_back({0x1000 + frame, 1});
    block.maps = tools::random_maps(random, kSide, kMapsPerBlock);
    writer.add_block(block, 6);
    if (!records) continue;
    const std::string about = "block=" + std::to_string(id) + "\n";
    writer.add_string("zbst", about +
                                  "loads=1000\nload-bytes=8000\nstores=500\nstore-bytes=4000\n"
                                  "lines=64\nlines-exact=1\nstride-unit=900\nstride-constant="
                                  "500\nstride-irregular=50\nstride-none=50\nstride-top=8:900,"
                                  "4096:500\nthreads=1\n");
    writer.add_string("zloc", about +
                                  "function=f\nsymbol=_Z1fv\nmodule=/usr/bin/app\naddress=0x"
                                  "1000\nfile=app.c\nline=12\n");
  }
  return file;
}

const std::string& result_file() {
  static const std::string path = write_result_file(true);
  return path;
}

const std::string& result_file_without_records() {
  static const std::string path = write_result_file(false);
  return path;
}

void load(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    const ResultFile file = ResultFile::open(path);
    if (!file.loaded()) state.SkipWithError("cannot load");
    benchmark::DoNotOptimize(file.root().children().size());
  }
}

void LoadTree(benchmark::State& state) { load(state, result_file()); }
void LoadTreeWithoutRecords(benchmark::State& state) { load(state, result_file_without_records()); }

void FiguresJs(benchmark::State& state) {
  const ResultFile file = ResultFile::open(result_file());
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = make_figures_js(file.root(), file.records());
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

BENCHMARK(LoadTree)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(LoadTreeWithoutRecords)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(FiguresJs)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace zemlo

int main(int argc, char** argv) {
  zemlo::result_file();  // written once, before any timing
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  fs::remove_all(fs::path(zemlo::result_file()).parent_path());
  return 0;
}
