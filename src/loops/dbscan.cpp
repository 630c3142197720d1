#include "loops/dbscan.h"

#include <sqlite3.h>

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
  explicit ReadTransaction(sqlite3* db) {
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) db_ = db;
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

int run_dbscan(const std::string& database_file, const std::string& function_name,
               const std::string& output_file) {
  Connection connection;
  if (!connection.open_read_only(database_file)) {
    // "Filed", not "Failed": the command's established text, which tests and
    // users' scripts match letter for letter.
    std::cerr << "Filed to open database: " << database_file << "\n";
    return 1;
  }
  sqlite3* db = connection.get();
  // Neither choice changes what is written; bench/dbscan measured both as
  // the fastest way to read. Mapping up to 1 GiB saves a copy per page read,
  // which counts once the database outgrows SQLite's page cache, as analysis
  // databases do.
  sqlite3_exec(db, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
  // One read transaction across the whole scan: one snapshot of a database
  // that another process may be writing, and one lock taken instead of one
  // per statement.
  ReadTransaction transaction(db);
  return write_database_loops(db, function_name, output_file);
}

int write_database_loops(sqlite3* db, const std::string& function_name,
                         const std::string& output_file) {
  if (!has_last_instr_rva_column(db)) {
    std::cerr << "Version of the database is not compatible. Make sure it has last instruction "
                 "address column in basic block table.\n";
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
