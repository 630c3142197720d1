// The `dbscan` command: writes the loops of one function from an analysis
// database.
#pragma once

#include <cstdint>
#include <string>

namespace zemlo {

// How the database is read. None of these changes what is written; they are
// here so the benchmark can compare them side by side, and the defaults are
// what it found fastest.
struct DbscanReadOptions {
  // Holds one read transaction across the whole scan: one snapshot of a
  // database that another process may be writing, and one lock taken instead
  // of one per statement.
  bool single_read_transaction = true;
  // PRAGMA mmap_size for the connection; 0 leaves SQLite's default (no
  // mapping). Mapping saves a copy per page read, which counts once the
  // database outgrows SQLite's page cache, as analysis databases do.
  int64_t mmap_size = int64_t{1} << 30;
};

// Returns 0 on success, 1 when the database cannot be opened, a read fails
// part way (a corrupt page, an I/O error, a lock that is not released within
// a short wait) or the output file cannot be created or written, 2 when the
// database lacks the last_instr_rva column (or is locked while that is
// checked). A previous output file is replaced only by a complete one.
int run_dbscan(const std::string& database_file, const std::string& function_name,
               const std::string& output_file);

int run_dbscan(const std::string& database_file, const std::string& function_name,
               const std::string& output_file, const DbscanReadOptions& options);

}  // namespace zemlo
