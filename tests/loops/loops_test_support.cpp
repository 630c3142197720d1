/*
 * Builds a fixture database by running a whole SQL script over one connection; failures are
 * reported without stopping the caller.
 */
#include "loops_test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace zemlo::testing {

void make_database(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    ADD_FAILURE() << "cannot create " << path;
  } else {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << "fixture SQL failed: " << (error ? error : "?") << "\n" << sql;
      sqlite3_free(error);
    }
  }
  // Needed after a failed open too, which usually still leaves a handle.
  sqlite3_close(db);
}

}  // namespace zemlo::testing
