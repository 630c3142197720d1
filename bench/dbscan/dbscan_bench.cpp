// dbscan on synthetic analysis databases: all loops against ten loops, with
// and without indexes on dd_basic_block(start_rva) and
// dd_function_range(func_inst), with and without one read transaction across
// the scan, with and without a memory-mapped read, and over growing database
// sizes. Before measuring it prints the query plan of the blocks statement
// and afterwards checks that every way of reading wrote the same file.
//
//   bench_dbscan [--benchmark_filter=...]
//
// The databases are generated once into <build>/bench-data/dbscan.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "loops/dbscan.h"
#include "synthetic_analysis_database.h"

namespace zemlo::bench {
namespace {

const std::string kCacheFolder = std::string(ZEMLO_BINARY_DIR) + "/bench-data/dbscan";

// "" selects every loop function.
const std::string kAllLoops = "";

// The ten loop functions of the routine in the middle of the database. With
// an index on start_rva the blocks statement walks the index from the range
// start to its end, so where the routine lies matters: the middle one costs
// what an average one does.
std::string ten_loops(const SyntheticShape& shape) {
  char name[32];
  std::snprintf(name, sizeof name, "routine%04d", shape.routines / 2);
  return name;
}

constexpr int64_t kMmapSize = int64_t{1} << 30;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int64_t count_groups(const std::string& loops) {
  int64_t groups = 0;
  for (size_t at = loops.find("loop_begin"); at != std::string::npos;
       at = loops.find("loop_begin", at + 1)) {
    ++groups;
  }
  return groups;
}

void print_blocks_query_plan(const std::string& database) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  const std::string sql =
      "EXPLAIN QUERY PLAN SELECT bb.rowid, bb.next_bb, bb.jump_target_bb, bt.name FROM "
      "dd_basic_block bb inner join dd_branch_type bt on bb.branch_type = bt.rowid, "
      "dd_function_range fr WHERE fr.func_inst = 1 and bb.start_rva >= fr.start_rva and "
      "bb.start_rva + bb.size <= fr.start_rva + fr.size";
  sqlite3_stmt* stmt = nullptr;
  std::printf("blocks statement plan on %s:\n", database.c_str());
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::printf("  %s\n", reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)));
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// How the database is read. None of these changes what is written;
// run_dbscan uses what was found fastest: one read transaction and a 1 GiB
// mapping.
struct ReadOptions {
  bool single_read_transaction;
  int64_t mmap_size;  // PRAGMA mmap_size; 0 leaves SQLite's default (no mapping)
};

// dbscan as run_dbscan does it, but reading the database as `options` say.
int run_dbscan_reading(const std::string& database, const std::string& name,
                       const std::string& output, const ReadOptions& options) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return 1;
  }
  if (options.mmap_size > 0) {
    const std::string pragma = "PRAGMA mmap_size=" + std::to_string(options.mmap_size);
    sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
  }
  if (options.single_read_transaction) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  const int status = write_database_loops(db, name, output);
  if (options.single_read_transaction) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return status;
}

struct Way {
  const char* name;
  ReadOptions options;
};

const Way kWays[] = {
    {"autocommit", {false, 0}},
    {"transaction", {true, 0}},
    {"autocommit+mmap", {false, kMmapSize}},
    {"transaction+mmap", {true, kMmapSize}},
};

// The output files of the runs that must agree: same data, same name.
std::map<std::string, std::vector<std::string>> g_outputs_to_compare;

void measure(benchmark::State& state, std::string database, std::string name, std::string output,
             ReadOptions options) {
  for (auto _ : state) {
    if (run_dbscan_reading(database, name, output, options) != 0) {
      state.SkipWithError("dbscan failed");
      return;
    }
  }
  const int64_t groups = count_groups(read_file(output));
  state.counters["instances"] = static_cast<double>(groups);
  state.counters["s_per_instance"] = benchmark::Counter(
      static_cast<double>(groups),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void add(const std::string& label, const std::string& database, const std::string& name,
         const ReadOptions& options, int iterations) {
  std::string output = label;
  for (char& c : output) {
    if (c == '/' || c == '+') c = '_';
  }
  output = kCacheFolder + "/out-" + output + ".txt";
  // The indexed database holds the same rows as the plain one.
  std::string data = database;
  if (size_t at = data.find("-indexed"); at != std::string::npos) data.erase(at, 8);
  g_outputs_to_compare[data + "\n" + name].push_back(output);
  benchmark::RegisterBenchmark(label.c_str(), measure, database, name, output, options)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(iterations);
}

const char* index_label(bool indexed) { return indexed ? "indexed" : "plain"; }

bool register_all() {
  const SyntheticShape full;
  for (bool indexed : {false, true}) {
    const std::string database = synthetic_analysis_database(kCacheFolder, full, indexed);
    if (database.empty()) return false;
    print_blocks_query_plan(database);
    // The full database, ten loops, each way of reading.
    for (const Way& way : kWays) {
      add(std::string("ten_loops/") + index_label(indexed) + "/" + way.name, database,
          ten_loops(full), way.options, 1);
    }
  }

  // Every loop of smaller databases: the many-statements case for comparing
  // the ways of reading (run_sizes.sh measures every loop of the full one).
  for (int routines : {10, 25}) {
    SyntheticShape shape;
    shape.routines = routines;
    for (bool indexed : {false, true}) {
      const std::string database = synthetic_analysis_database(kCacheFolder, shape, indexed);
      if (database.empty()) return false;
      for (const Way& way : kWays) {
        add("all_loops/" + std::to_string(shape.blocks()) + "_blocks/" + index_label(indexed) +
                "/" + way.name,
            database, kAllLoops, way.options, 1);
      }
    }
  }

  // Growth with the database size: ten loops of the middle routine each time.
  for (int routines : {125, 250, 500, 1000}) {
    SyntheticShape shape;
    shape.routines = routines;
    for (bool indexed : {false, true}) {
      const std::string database = synthetic_analysis_database(kCacheFolder, shape, indexed);
      if (database.empty()) return false;
      add("growth/" + std::to_string(shape.blocks()) + "_blocks/" + index_label(indexed), database,
          ten_loops(shape), ReadOptions{true, kMmapSize}, 1);
    }
  }
  return true;
}

// Every way of reading, with or without indexes on the same data, must
// write the same bytes.
bool outputs_agree() {
  bool agree = true;
  for (const auto& [key, outputs] : g_outputs_to_compare) {
    const std::string reference = read_file(outputs.front());
    for (const std::string& output : outputs) {
      if (read_file(output) != reference) {
        std::printf("DIFFERENT: %s and %s\n", outputs.front().c_str(), output.c_str());
        agree = false;
      }
    }
  }
  std::printf("outputs of the runs on the same database and name: %s\n",
              agree ? "identical" : "DIFFERENT");
  return agree;
}

}  // namespace
}  // namespace zemlo::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!zemlo::bench::register_all()) {
    std::fprintf(stderr, "cannot prepare the benchmark databases\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return zemlo::bench::outputs_agree() ? 0 : 1;
}
