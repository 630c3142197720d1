#include "loops/dbscan.h"

#include <sqlite3.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <vector>

#include "loops/loop_database.h"
#include "loops/loop_definitions_file.h"
#include "loops/loop_tables.h"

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

// Every SQLite database file begins with these 16 bytes.
bool looks_like_sqlite(const std::string& path) {
  static const char kHeader[16] = "SQLite format 3";  // and its terminating zero
  char start[sizeof kHeader] = {};
  std::ifstream in(path, std::ios::binary);
  return in.read(start, sizeof start) && std::memcmp(start, kHeader, sizeof kHeader) == 0;
}

// How long a statement waits for a lock that another program holds on the
// database (a writer in the middle of a transaction) before it gives up.
constexpr int kBusyTimeoutMs = 2000;

std::string cause_of(const ReadFailure& failure) {
  switch (failure.code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return "the database is corrupt";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "the database is locked by another program";
    case SQLITE_IOERR:
      return "the database cannot be read";
    case SQLITE_NOMEM:
      return "out of memory reading the database";
    default:
      return "reading the database failed";
  }
}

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
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Neither choice changes what is written; bench/dbscan measured both as
  // the fastest way to read. Mapping up to 1 GiB saves a copy per page read,
  // which counts once the database outgrows SQLite's page cache, as analysis
  // databases do.
  sqlite3_exec(db, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
  // What SQLite builds for a statement (an automatic index, a sort) stays in
  // memory: no temporary file anywhere.
  sqlite3_exec(db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
  // One read transaction across the whole scan: one snapshot of a database
  // that another process may be writing, and one lock taken instead of one
  // per statement.
  ReadTransaction transaction(db);
  const int status = write_database_loops(db, function_name, output_file);
  if (status == 2 && !looks_like_sqlite(database_file)) {
    std::cerr << "zemloclient: " << database_file << " is not an SQLite database\n";
  }
  return status;
}

int write_database_loops(sqlite3* db, const std::string& function_name,
                         const std::string& output_file) {
  ReadFailure failure;
  if (!has_last_instr_rva_column(db, &failure)) {
    std::cerr << "Version of the database is not compatible. Make sure it has last instruction "
                 "address column in basic block table.\n";
    if (failure.locked()) std::cerr << "dbscan: " << cause_of(failure) << "\n";
    return 2;
  }

  LoopDefinitionsFile file;
  if (!file.create(output_file)) return 1;

  // A read that fails part way (a corrupt page, an I/O error) must not pass
  // for a complete scan: the partial file is dropped and the previous one
  // stays.
  if (!write_loops(db, function_name, LoopReading::Fast, file, failure)) {
    file.discard();
    std::cerr << "dbscan: " << cause_of(failure) << ": " << failure.message << "\n";
    return 1;
  }

  if (!file.close()) return 1;
  return 0;
}

}  // namespace zemlo
