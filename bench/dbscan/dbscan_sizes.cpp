// One measured dbscan run per process, so that the peak resident set is the
// run's own: every loop of a synthetic analysis database, read the fast way
// (the real command) or with the statements run as written, one per loop
// function, instance and exit.
//
//   dbscan_sizes prepare <routines> <plain|indexed>   prints the database path
//   dbscan_sizes run <fast|given> <database> <output>
//
// run prints "wall_s cpu_s peak_rss_mb". bench/dbscan/run_sizes.sh runs the
// table of sizes and compares the outputs.
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "loops/dbscan.h"
#include "loops/loop_definitions_file.h"
#include "loops/loop_tables.h"
#include "synthetic_analysis_database.h"

namespace {

const std::string kCacheFolder = std::string(ZEMLO_BINARY_DIR) + "/bench-data/dbscan";

// The statements as written, on a connection set up as the command sets its
// own up.
int run_statements_as_given(const std::string& database, const std::string& output) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
  sqlite3_exec(db, "PRAGMA mmap_size=1073741824; BEGIN", nullptr, nullptr, nullptr);
  zemlo::LoopDefinitionsFile file;
  zemlo::ReadFailure failure;
  bool ok = file.create(output) &&
            zemlo::write_loops(db, "", zemlo::LoopReading::StatementsAsGiven, file, failure) &&
            file.close();
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return ok ? 0 : 1;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "prepare" && argc == 4) {
    zemlo::bench::SyntheticShape shape;
    shape.routines = std::stoi(argv[2]);
    const std::string path = zemlo::bench::synthetic_analysis_database(
        kCacheFolder, shape, std::string(argv[3]) == "indexed");
    if (path.empty()) return 1;
    std::printf("%s\n", path.c_str());
    return 0;
  }
  if (mode == "run" && argc == 5) {
    const std::string way = argv[2];
    const auto start = std::chrono::steady_clock::now();
    const int status = way == "fast" ? zemlo::run_dbscan(argv[3], "", argv[4])
                                     : run_statements_as_given(argv[3], argv[4]);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.2f %.2f %.0f\n", wall, seconds(usage.ru_utime) + seconds(usage.ru_stime),
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    return status;
  }
  std::fprintf(stderr,
               "usage: dbscan_sizes prepare <routines> <plain|indexed>\n"
               "       dbscan_sizes run <fast|given> <database> <output>\n");
  return 2;
}
