// Feeds arbitrary bytes to dbscan as an analysis database file, then reads
// the loops of the same file both ways dbscan can: each table once, and the
// statements as written. Where the database is consistent (an index that
// disagrees with its table is corruption SQLite notices only when asked, and
// the two ways read different ones) and neither read fails, both must give
// the same instances and blocks; a difference aborts.
#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "loops/dbscan.h"
#include "loops/loop_database.h"
#include "loops/loop_tables.h"
#include "loops/sqlite_statement.h"

namespace {

// Takes and drops everything: dbscan's messages would drown libFuzzer's.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

std::string g_database;  // the input, as a file

// The input's file, and any journal, WAL or shared-memory file SQLite made
// beside it, which must not be read with the next input.
void remove_input() {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) unlink((g_database + suffix).c_str());
}

bool write_input(const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(g_database.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

void same_or_abort(bool same, const char* what) {
  if (same) return;
  std::fprintf(stderr, "the two ways of reading disagree on the %s\n", what);
  std::abort();
}

// Whether SQLite finds the database whole, indexes included.
bool consistent(sqlite3* db) {
  zemlo::Statement check(db, "PRAGMA integrity_check", nullptr);
  std::string verdict;
  return check.next_row() && check.text_column(0, verdict) && verdict == "ok";
}

// Both ways of reading, loop function by loop function.
void compare_readings(sqlite3* db) {
  zemlo::ReadFailure failure;
  const std::vector<int32_t> ids = zemlo::find_loop_function_ids(db, "", &failure);
  zemlo::ReadFailure fast_failure, plain_failure;
  zemlo::LoopTables fast(db, zemlo::LoopReading::Fast, &fast_failure);
  zemlo::LoopTables plain(db, zemlo::LoopReading::StatementsAsGiven, &plain_failure);
  for (int32_t id : ids) {
    const std::vector<zemlo::LoopInstance> a = fast.instances(id);
    const std::vector<zemlo::LoopInstance> b = plain.instances(id);
    if (fast_failure.failed() || plain_failure.failed()) return;
    same_or_abort(a.size() == b.size(), "number of instances");
    for (size_t i = 0; i < a.size(); ++i) {
      same_or_abort(a[i].function_instance_id == b[i].function_instance_id &&
                        a[i].start_address == b[i].start_address &&
                        a[i].module_path == b[i].module_path,
                    "instances");
      const std::vector<zemlo::LoopBlockRow> x = fast.blocks(a[i].function_instance_id);
      const std::vector<zemlo::LoopBlockRow> y = plain.blocks(a[i].function_instance_id);
      if (fast_failure.failed() || plain_failure.failed()) return;
      same_or_abort(x.size() == y.size(), "number of blocks");
      for (size_t j = 0; j < x.size(); ++j) {
        same_or_abort(x[j].id == y[j].id && x[j].kind == y[j].kind &&
                          x[j].next_id == y[j].next_id &&
                          x[j].jump_target_id == y[j].jump_target_id,
                      "blocks");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static NullBuffer discard;
  std::cerr.rdbuf(&discard);
  const char* tmp = std::getenv("TMPDIR");
  g_database =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_dbscan." + std::to_string(getpid()) + ".db";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!write_input(data, size)) {
    remove_input();
    return 0;
  }
  // The whole command, with every loop function ("" selects them all); the
  // loops file goes to a device, which is written directly.
  zemlo::run_dbscan(g_database, "", "/dev/null");

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(g_database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      zemlo::has_last_instr_rva_column(db) && consistent(db)) {
    compare_readings(db);
  }
  sqlite3_close(db);
  remove_input();
  return 0;
}
