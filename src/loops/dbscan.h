// The `dbscan` command: writes the loops of one function from an analysis
// database.
#pragma once

#include <string>

struct sqlite3;

namespace zemlo {

// Returns 0 on success, 1 when the database cannot be opened or the output
// file cannot be created or written, 2 when the database lacks the
// last_instr_rva column.
int run_dbscan(const std::string& database_file, const std::string& function_name,
               const std::string& output_file);

// What run_dbscan does once the database is open: the compatibility check
// (status 2) and the loop definitions file (status 1 when it cannot be
// written). The benchmark opens the database in other ways and calls this.
int write_database_loops(sqlite3* db, const std::string& function_name,
                         const std::string& output_file);

}  // namespace zemlo
