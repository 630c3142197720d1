// What the tests of src/loops share beyond tests/support: analysis databases
// built from SQL.
#pragma once

#include <string>

namespace zemlo::testing {

// Creates an SQLite database at `path` by running `sql`. Fails the current
// test when the SQL does not run.
void make_database(const std::string& path, const std::string& sql);

}  // namespace zemlo::testing
