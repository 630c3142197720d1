// The `scan` command: writes the loops of one function of an executable file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dunel/dunel.h"

namespace zemlo {

int run_scan(const std::string& binary_file, const std::string& function_name,
             const std::string& output_file);

// One loop found: where it begins and where execution leaves it.
struct LoopEntry {
  uint64_t head = 0;
  std::vector<uint64_t> exits;  // ascending, each address once
};

// Appends the entry of `loop`, then those of the loops nested in it, depth
// first, so each loop comes directly before the loops inside it.
void add_loop_entries(std::vector<LoopEntry>& entries, DUNEL::ILoop* loop,
                      DUNEL::SymMgrObjectPtr<DUNEL::IBasicBlockAnalyzer> analyzer);

// Writes `entries` as a loop definitions file, numbered by position, every
// address tied to `binary_file`. Returns the command's status.
int write_loop_definitions(const std::string& binary_file, const std::vector<LoopEntry>& entries,
                           const std::string& output_file);

}  // namespace zemlo
