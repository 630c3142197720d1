// The `scan` command: writes the loops of one function of an executable file.
#pragma once

#include <string>

namespace zemlo {

int run_scan(const std::string& binary_file, const std::string& function_name,
             const std::string& output_file);

}  // namespace zemlo
