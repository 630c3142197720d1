// What DWARF debug information says about functions: the address ranges of
// the function holding an address, every function with code, the copies of
// a function inlined into others, and the names of all functions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <elfutils/libdw.h>

namespace zemlo {

// A half-open range [start, end) of link-time virtual addresses.
struct AddressRange {
  uint64_t start = 0;
  uint64_t end = 0;
};

// A function's names as its DWARF entry (or the entry it was made from)
// gives them; either may be empty.
struct DwarfNames {
  std::string name;          // DW_AT_name: "f", without namespace or class
  std::string linkage_name;  // the symbol's name: "_ZN2ns1fEi"
};

// A function with code.
struct DwarfFunction {
  DwarfNames names;
  std::vector<AddressRange> ranges;  // in DWARF order
};

// The code of a function inlined into another.
struct InlinedCopy {
  std::vector<AddressRange> ranges;  // of the copy
  DwarfFunction caller;              // the function whose code holds it
};

// The ranges of the DW_TAG_subprogram whose code holds `address`, the range
// holding `address` first and the others in their DWARF order. Empty when the
// debug information describes no such function. Reads only the units whose
// code holds the address.
std::vector<AddressRange> dwarf_function_ranges(Dwarf* dwarf, uint64_t address);

// Every function with code, in the order of the debug information.
std::vector<DwarfFunction> dwarf_functions(Dwarf* dwarf);

// Every inlined copy of a function whose names `wanted` accepts, in the
// order of the debug information.
std::vector<InlinedCopy> dwarf_inlined_copies(Dwarf* dwarf,
                                              const std::function<bool(const DwarfNames&)>& wanted);

// The names of every function the debug information describes, with code
// or without (inlined everywhere, or declared only).
std::vector<DwarfNames> dwarf_function_names(Dwarf* dwarf);

// The source line of one address and the functions its code belongs to.
struct SourcePlace {
  std::string file;  // as the line table names it, with its folder when it gives one
  uint32_t line = 0;
  // The function the code is from, then each function it was inlined into,
  // innermost first (DW_AT_name: "kernel", "main"). Empty when the debug
  // information describes no function there.
  std::vector<std::string> functions;
};

// The source places of addresses: the units of the debug information by
// the code they hold, read once (clang writes no .debug_aranges, which
// libdw's own lookup needs).
class DwarfLines {
 public:
  explicit DwarfLines(Dwarf* dwarf);

  // The line table's line for the link-time `address` (a line of 0, which
  // compilers give to code of no line, counts as none) and the chain of
  // inlined functions there (only `with_functions`: finding it costs a walk
  // of the unit's entries). False without a line.
  bool place(uint64_t address, bool with_functions, SourcePlace& place) const;

 private:
  struct Interval {
    uint64_t start = 0;
    uint64_t end = 0;
    Dwarf_Off unit = 0;  // offset of the unit's DIE
  };
  Dwarf* dwarf_;
  std::vector<Interval> intervals_;     // ascending by start
  std::vector<uint64_t> furthest_end_;  // the furthest end of intervals [0, i]
};

// The functions of the debug information by address, for many lookups.
class DwarfFunctionIndex {
 public:
  explicit DwarfFunctionIndex(std::vector<DwarfFunction> functions);

  // What dwarf_function_ranges gives, from the index.
  std::vector<AddressRange> ranges_at(uint64_t address) const;

  const std::vector<DwarfFunction>& functions() const { return functions_; }

 private:
  struct Interval {
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t function = 0;  // into functions_, in DWARF order
  };
  std::vector<DwarfFunction> functions_;
  std::vector<Interval> intervals_;     // ascending by start
  std::vector<uint64_t> furthest_end_;  // the furthest end of intervals [0, i]
};

}  // namespace zemlo
