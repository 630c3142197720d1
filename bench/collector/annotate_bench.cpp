// Cost of one annotation begin/end pair against an empty loop iteration.
//
// Natively the pair is a few register rotations and stores; under the zemlo
// tool it is a client request each way. Run it natively, then under the tool:
//   build/bench/collector/annotate_bench
//   VALGRIND_LIB=build/stage/lib64 valgrind --tool=zemlo
//     build/bench/collector/annotate_bench --benchmark_min_time=0.05
// The runtime-library case calls the exported functions of libqelnotify.so
// through pointers, as a foreign-function interface does.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <zemlo/annotate.h>
#include <cstdlib>

namespace {

void empty_iteration(benchmark::State& state) {
  for (auto _ : state) benchmark::ClobberMemory();
}
BENCHMARK(empty_iteration);

void task_pair(benchmark::State& state) {
  for (auto _ : state) {
    zemlo_task_begin("bench task");
    zemlo_task_end();
  }
}
BENCHMARK(task_pair);

void site_pair(benchmark::State& state) {
  for (auto _ : state) {
    zemlo_site_begin("bench site");
    zemlo_site_end();
  }
}
BENCHMARK(site_pair);

void site_scope_guard(benchmark::State& state) {
  for (auto _ : state) {
    zemlo::site_scope scope("bench scope");
    benchmark::ClobberMemory();
  }
}
BENCHMARK(site_scope_guard);

void runtime_library_pair(benchmark::State& state) {
  const char* path = std::getenv("ORVANE_LIBQELNOTIFY64");
  void* lib = path ? dlopen(path, RTLD_NOW) : nullptr;
  if (!lib) {
    state.SkipWithError("set ORVANE_LIBQELNOTIFY64 to build/stage/lib64/runtime/libqelnotify.so");
    return;
  }
  auto begin = reinterpret_cast<void (*)(const char*)>(dlsym(lib, "zemlo_site_begin"));
  auto end = reinterpret_cast<void (*)()>(dlsym(lib, "zemlo_site_end"));
  for (auto _ : state) {
    begin("bench library site");
    end();
  }
  dlclose(lib);
}
BENCHMARK(runtime_library_pair);

}  // namespace

BENCHMARK_MAIN();
