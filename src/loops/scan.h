// The `scan` command: writes the loops of one function of an executable file.
#pragma once

#include <string>
#include <vector>

#include "cfg/loop_exits.h"

namespace zemlo {

int run_scan(const std::string& binary_file, const std::string& function_name,
             const std::string& output_file);

// Writes `entries` as a loop definitions file, numbered by position, every
// address tied to `binary_file`. Returns the command's status.
int write_loop_definitions(const std::string& binary_file, const std::vector<LoopEntry>& entries,
                           const std::string& output_file);

}  // namespace zemlo
