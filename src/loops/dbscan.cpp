#include "loops/dbscan.h"

#include <sqlite3.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <vector>

#include "loops/loop_database.h"
#include "loops/loop_definitions_file.h"

namespace zemlo {

namespace {

// Closes the connection on every path. sqlite3_open_v2 hands out a handle
// even when it fails, and that one must be closed too.
class Connection {
 public:
  Connection() = default;
  ~Connection() { sqlite3_close(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool open_read_only(const std::string& path) {
    return sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
  }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A deferred read transaction, ended before the connection closes. Ending a
// read-only transaction cannot lose anything, so its result is not checked.
class ReadTransaction {
 public:
  ReadTransaction(sqlite3* db, bool wanted) {
    if (wanted && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) db_ = db;
  }
  ~ReadTransaction() {
    if (db_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace

namespace {

// Every SQLite database file begins with these 16 bytes.
bool looks_like_sqlite(const std::string& path) {
  static const char kHeader[16] = "SQLite format 3";  // and its terminating zero
  char start[sizeof kHeader] = {};
  std::ifstream in(path, std::ios::binary);
  return in.read(start, sizeof start) && std::memcmp(start, kHeader, sizeof kHeader) == 0;
}

}  // namespace

int run_dbscan(const std::string& database_file, const std::string& function_name,
               const std::string& output_file) {
  return run_dbscan(database_file, function_name, output_file, DbscanReadOptions{});
}

int run_dbscan(const std::string& database_file, const std::string& function_name,
               const std::string& output_file, const DbscanReadOptions& options) {
  Connection connection;
  if (!connection.open_read_only(database_file)) {
    std::cerr << "Filed to open database: " << database_file << "\n";
    return 1;
  }
  sqlite3* db = connection.get();
  if (options.mmap_size > 0) {
    const std::string pragma = "PRAGMA mmap_size=" + std::to_string(options.mmap_size);
    sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
  }
  ReadTransaction transaction(db, options.single_read_transaction);

  if (!has_last_instr_rva_column(db)) {
    std::cerr << "Version of the database is not compatible. Make sure it has last instruction "
                 "address column in basic block table.\n";
    if (!looks_like_sqlite(database_file)) {
      std::cerr << "zemloclient: " << database_file << " is not an SQLite database\n";
    }
    return 2;
  }

  LoopDefinitionsFile file;
  if (!file.create(output_file)) return 1;

  const std::vector<int32_t> loop_function_ids = find_loop_function_ids(db, function_name);
  for (size_t loop_number = 0; loop_number < loop_function_ids.size(); ++loop_number) {
    // One loop function's instances at a time, freed before the next is read.
    const std::vector<LoopInstance> instances =
        collect_loop_instances(db, loop_function_ids[loop_number]);
    for (const LoopInstance& instance : instances) {
      file.write_loop_group(instance.module_path, instance.start_address, instance.exits,
                            loop_number);
    }
  }

  if (!file.close()) return 1;
  return 0;
}

}  // namespace zemlo
