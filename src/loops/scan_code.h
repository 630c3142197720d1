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
// `places_in` not empty, only those whose place (loop_place: the latch, or
// the head without lines) lies in one of its ranges, as the loops of an
// inlined copy of a function are picked from the code of its caller.
// Returns how many it appended (none when the code cannot be analysed).
size_t add_range_loops(ElfFile& file, const AddressRange& range,
                       const std::vector<AddressRange>& function,
                       const std::vector<AddressRange>& places_in, std::vector<LoopEntry>& entries);

// Where a loop is in the source: at its latch, the jump back to its head that
// holds the loop's condition once the compiler has rotated the loop, so that
// its line is the `for` line and its function the one the loop is written in
// (its head holds the first line of the body, or of the next inner loop, or
// even of a function inlined around it). With several latches, the one at
// the highest address with a line; the head when no latch has a line.
struct LoopPlace {
  uint64_t address = 0;  // module-relative
  bool has_line = false;
  SourcePlace source;
};
// `with_functions`: also the chain of inlined functions at the place.
LoopPlace loop_place(ElfFile& file, const LoopEntry& entry, bool with_functions);

// `count` with a comma between groups of three digits: "1,234".
std::string with_thousands(uint64_t count);

}  // namespace zemlo
