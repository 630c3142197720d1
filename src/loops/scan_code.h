// What every way of choosing functions to scan shares: which of a
// function's code ranges is analysed, and the analysis of one range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cfg/loop_exits.h"
#include "symbols/elf_file.h"

namespace zemlo {

// The first of a function's ranges larger than 5 bytes: shorter ones are too
// small to hold a loop, and a split function's entry part may be just a
// jump. With `print_passed_over`, a "Range:" and a "Size:" line for each one
// passed over go to standard output. Null when there is none.
const AddressRange* range_to_scan(const std::vector<AddressRange>& ranges, bool print_passed_over);

// Appends the loops of the code in `range` (link-time), a part of the
// function whose code is `function`, to `entries`, depth first; with
// `heads_in` not empty, only those whose head lies in one of its ranges.
// Returns how many it appended (none when the code cannot be analysed).
size_t add_range_loops(ElfFile& file, const AddressRange& range,
                       const std::vector<AddressRange>& function,
                       const std::vector<AddressRange>& heads_in, std::vector<LoopEntry>& entries);

// `count` with a comma between groups of three digits: "1,234".
std::string with_thousands(uint64_t count);

}  // namespace zemlo
