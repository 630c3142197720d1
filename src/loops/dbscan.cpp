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

// Reads the number of `size` bytes, most significant first, at `at`.
uint32_t big_endian(const unsigned char* bytes, int at, int size) {
  uint32_t value = 0;
  for (int i = 0; i < size; ++i) value = value << 8 | bytes[at + i];
  return value;
}

// Why the file at `path` cannot hold the database its header describes, or
// nothing: it is shorter than the pages its header counts, or it ends part
// way into a page.
std::string cut_short(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return "";
  const auto size = static_cast<uint64_t>(in.tellg());
  unsigned char header[100] = {};
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return "";
  uint32_t page_size = big_endian(header, 16, 2);
  if (page_size == 1) page_size = 65536;
  if (page_size < 512 || (page_size & (page_size - 1)) != 0) return "";
  // The page count is valid only when the change counter matches the
  // version-valid-for number.
  const uint32_t pages = big_endian(header, 28, 4);
  const bool count_valid = pages != 0 && big_endian(header, 24, 4) == big_endian(header, 92, 4);
  if (count_valid && size < uint64_t{pages} * page_size) {
    return "the file is cut short: it holds " + std::to_string(size) + " bytes of the " +
           std::to_string(uint64_t{pages} * page_size) + " its header gives";
  }
  if (size % page_size != 0) {
    return "the file is cut short: it ends part way into a page (" + std::to_string(size) +
           " bytes in pages of " + std::to_string(page_size) + ")";
  }
  return "";
}

// The line that says what stopped a read of the database `database_file`
// (empty when the caller opened it in another way).
std::string explain(const ReadFailure& failure, const std::string& database_file) {
  if (failure.code == SQLITE_READONLY_ROLLBACK) {
    // SQLite's own words, "attempt to write a readonly database", mislead.
    return "the database has a hot journal" +
           (database_file.empty() ? std::string() : " (" + database_file + "-journal)") +
           ": a program stopped while it was writing to the database, and that write must be "
           "rolled back before the database can be read; opening the database once with write "
           "access does that";
  }
  std::string line = cause_of(failure) + ": " + failure.message;
  const int primary = failure.code & 0xff;
  if (!database_file.empty() &&
      (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_IOERR)) {
    if (const std::string cut = cut_short(database_file); !cut.empty()) line += " (" + cut + ")";
  }
  return line;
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
  // A file that is no SQLite database at all is named as such, rather than
  // explained by what SQLite makes of it.
  if (!looks_like_sqlite(database_file)) {
    const int status = write_database_loops(db, function_name, output_file);
    if (status == 2) {
      std::cerr << "zemloclient: " << database_file << " is not an SQLite database\n";
    }
    return status;
  }
  return write_database_loops(db, function_name, output_file, database_file);
}

int write_database_loops(sqlite3* db, const std::string& function_name,
                         const std::string& output_file, const std::string& database_file) {
  ReadFailure failure;
  if (!has_last_instr_rva_column(db, &failure)) {
    std::cerr << "Version of the database is not compatible. Make sure it has last instruction "
                 "address column in basic block table.\n";
    if (failure.locked()) {
      std::cerr << "dbscan: " << cause_of(failure) << "\n";
    } else if (failure.failed() && !database_file.empty()) {
      std::cerr << "dbscan: " << explain(failure, database_file) << "\n";
    }
    return 2;
  }
  // The statements yield no rows where a table or column they read is
  // missing: the loops file would be short without a word.
  for (const std::string& missing : missing_tables_and_columns(db)) {
    std::cerr << "dbscan: " << missing
              << ", which dbscan reads: loops or exits may be missing from the loops file\n";
  }

  LoopDefinitionsFile file;
  if (!file.create(output_file)) return 1;

  // A read that fails part way (a corrupt page, an I/O error) must not pass
  // for a complete scan: the partial file is dropped and the previous one
  // stays.
  if (!write_loops(db, function_name, LoopReading::Fast, file, failure)) {
    file.discard();
    std::cerr << "dbscan: " << explain(failure, database_file) << "\n";
    return 1;
  }

  if (!file.close()) return 1;
  return 0;
}

}  // namespace zemlo
