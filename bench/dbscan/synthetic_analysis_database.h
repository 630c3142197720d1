// A synthetic analysis database with the dd_ tables that dbscan reads, shaped
// like a real one: functions named "routineNNNN", ten loop functions each
// ("{loop}[k] routineNNNN"), five instances per loop function in eight
// modules, and forty basic blocks per loop instance, of which the first eight
// to sixteen form the loop. Every fifth instance has a second, out-of-line
// range. Blocks of all modules share one address space without overlaps.
#pragma once

#include <string>

namespace zemlo::bench {

struct SyntheticShape {
  int routines = 1000;  // 10,000 loop functions, 50,000 instances, 2,000,000 blocks

  int loop_functions() const { return routines * 10; }
  int instances() const { return loop_functions() * 5; }
  int blocks() const { return instances() * 40; }
};

// Returns the path of the database of `shape` under `cache_folder`, generating
// it first when it is not there yet. `indexed` adds indexes on
// dd_basic_block(start_rva) and dd_function_range(func_inst). Returns an empty
// string when the database cannot be made.
std::string synthetic_analysis_database(const std::string& cache_folder,
                                        const SyntheticShape& shape, bool indexed);

}  // namespace zemlo::bench
