// Finds, in DWARF debug information, the address ranges of the function
// whose code holds an address.
#pragma once

#include <cstdint>
#include <vector>

#include <elfutils/libdw.h>

namespace zemlo {

// A half-open range [start, end) of link-time virtual addresses.
struct AddressRange {
  uint64_t start = 0;
  uint64_t end = 0;
};

// The ranges of the DW_TAG_subprogram whose code holds `address`, the range
// holding `address` first and the others in their DWARF order. Empty when the
// debug information describes no such function.
std::vector<AddressRange> dwarf_function_ranges(Dwarf* dwarf, uint64_t address);

}  // namespace zemlo
