// The `dbscan` command: writes the loops of one function from an analysis
// database.
#pragma once

#include <string>

namespace zemlo {

int run_dbscan(const std::string& database_file, const std::string& function_name,
               const std::string& output_file);

}  // namespace zemlo
