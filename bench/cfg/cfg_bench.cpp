// The whole analysis the scan asks for (decoding, blocks, loops, and walking
// every loop with its blocks and exits) against objdump printing the same code.
//   build/bench/cfg/cfg_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "loop_scan.h"

namespace {

// Read once, on the first call, and shared by both benchmarks. A file that cannot be opened gives
// an empty vector, which shows as code_bytes 0.
const std::vector<uint8_t>& code() {
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream in(CFG_BENCH_CODE, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
  }();
  return bytes;
}

void BM_AnalyseAndWalkAllLoops(benchmark::State& state) {
  // Fetched before the timed loop, so reading the file is not part of the measurement.
  const std::vector<uint8_t>& bytes = code();
  size_t loops = 0;
  for (auto _ : state) {
    zemlo::testing::ScanResult result = zemlo::testing::scan_code(
        zemlo::Arch::kX86_64, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    loops = result.loops.size();
    // Keeps the compiler from dropping an analysis whose result is otherwise hardly used.
    benchmark::DoNotOptimize(result);
  }
  state.counters["code_bytes"] = static_cast<double>(bytes.size());
  state.counters["loops"] = static_cast<double>(loops);
}
BENCHMARK(BM_AnalyseAndWalkAllLoops)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ObjdumpDisassemble(benchmark::State& state) {
  const std::string command =
      std::string("objdump -d -j .text.big_loops ") + CFG_BENCH_OBJECT + " > /dev/null";
  // Each iteration pays for a shell and a new objdump process as well as the disassembly.
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("objdump failed");
  }
  state.counters["code_bytes"] = static_cast<double>(code().size());
}
// The work happens in a child process, whose CPU time is not the benchmark's own, so wall time is
// what counts.
BENCHMARK(BM_ObjdumpDisassemble)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
