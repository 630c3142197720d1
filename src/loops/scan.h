// The `scan` command: writes the loops of one function of an executable file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dunel/dunel.h"
#include "platform/qoris/arch.h"
#include "platform/qoris/qoris.h"

namespace zemlo {

int run_scan(const std::string& binary_file, const std::string& function_name,
             const std::string& output_file);

// The machine code of the function to analyse.
struct FunctionCode {
  std::vector<uint8_t> bytes;
  QORIS::arch_t arch = QORIS::ARCH_UNKNOWN;
  uint64_t start_address = 0;  // where the symbol layer places the first byte
  // The module the code comes from, which knows more about it (which calls
  // never return, what its jump tables hold); empty when the code stands
  // alone.
  QORIS::SymMgrObjectPtr<QORIS::IModule> module;
  // All ranges of the function's code, the analysed one included.
  std::vector<DUNEL::CodeRange> function_ranges;
};

// Finds `function_name` (exactly, case-sensitive) among the module's
// function symbols, chooses its first code range larger than 5 bytes and
// reads that range from the file. Prints what it finds and why it fails.
bool read_function_code(const std::string& binary_file, const std::string& function_name,
                        FunctionCode* code);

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
