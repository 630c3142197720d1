// The `dbscan` command: writes the loops of one function from an analysis
// database.
#pragma once

#include <string>

struct sqlite3;

namespace zemlo {

// Returns 0 on success, 1 when the database cannot be opened, a read fails
// part way (a corrupt page, an I/O error, a lock that is not released within
// a short wait) or the output file cannot be created or written, 2 when the
// database lacks the last_instr_rva column (or is locked while that is
// checked). A previous output file is replaced only by a complete one.
int run_dbscan(const std::string& database_file, const std::string& function_name,
               const std::string& output_file);

// What run_dbscan does once the database is open: the compatibility check
// (status 2), the tables and columns the scan reads (a line on standard error
// for each one missing) and the loop definitions file (status 1 when a read
// fails part way or the file cannot be written). `database_file`, where
// given, is looked at to explain why the database was refused as
// incompatible (a hot journal, a file cut short) or a read failed. The
// benchmark opens the database in other ways and calls this.
int write_database_loops(sqlite3* db, const std::string& function_name,
                         const std::string& output_file, const std::string& database_file = "");

}  // namespace zemlo
