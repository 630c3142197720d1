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

// Where scan keeps, beside a loop definitions file, the address that names
// each loop (its latch): "<loop file>.latches", lines of "<loop number>
// 0x<begin address> 0x<latch address>" in hexadecimal, module-relative like
// the loop file's, after a first line starting with '#'.
std::string loop_latches_path(const std::string& loop_file);

}  // namespace zemlo
