/*
 * Collects the loops of a whole binary from symbols, debug information and the unwind table.
 * pieces_of merges the first two sources into one ascending list without overlaps, and
 * loops_of_every_function analyses each piece, then the unwind functions that unwind_only finds
 * uncovered. Everything is appended to one vector whose positions later become the loop numbers,
 * so the order of these steps shows in the output. Functions known only from the unwind table go
 * by module and hexadecimal address, and unwind_function_named turns such a name back into its
 * range.
 */
#include "loops/scan_everything.h"

#include <algorithm>
#include <iostream>
#include <sstream>

#include "loops/scan_code.h"

namespace zemlo {

namespace {

// One range of code to analyse and the function it belongs to.
struct Piece {
  AddressRange range;
  // All ranges of the function, `range` included. They give the analysis its context, and
  // unwind_only counts them as covered even where they were too short to analyse.
  std::vector<AddressRange> function;
};

// The ranges to analyse: of each symbol the one `scan <name>` would
// analyse; of each function the debug information describes without a
// symbol for it, every range. Ascending, none inside another.
std::vector<Piece> pieces_of(ElfFile& file, const std::vector<FunctionSymbol>& symbols) {
  std::vector<Piece> pieces;
  // One lookup per symbol rather than a search of the debug information.
  const std::vector<DwarfFunction>& described = file.index_debug_functions();
  for (const FunctionSymbol& symbol : symbols) {
    std::vector<AddressRange> ranges = file.function_ranges(symbol.value, symbol.size);
    if (const AddressRange* range = range_to_scan(ranges, false)) {
      // Braced initializers are evaluated left to right, so *range is copied before the vector it
      // points into is moved away.
      pieces.push_back({*range, std::move(ranges)});
    }
  }
  for (const DwarfFunction& function : described) {
    std::vector<AddressRange> ranges;
    for (const AddressRange& range : function.ranges) {
      if (auto in_file = file.in_file_image(range)) ranges.push_back(*in_file);
    }
    for (const AddressRange& range : ranges) {
      // A function split into two ranges of more than 5 bytes gives two pieces, each with its own
      // copy of the full list.
      if (range.end - range.start > 5) pieces.push_back({range, ranges});
    }
  }
  // Symbols first among equal starts: the same code is analysed once.
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const Piece& a, const Piece& b) { return a.range.start < b.range.start; });
  std::vector<Piece> kept;
  for (Piece& piece : pieces) {
    // The kept pieces are ascending and disjoint, so comparing with the last one is enough. After
    // [0x100, 0x180), a piece starting at 0x140 is dropped and one starting at 0x180 is kept.
    if (!kept.empty() && piece.range.start < kept.back().range.end) continue;
    kept.push_back(std::move(piece));
  }
  return kept;
}

// The functions of the call frame information whose code no piece covers.
std::vector<AddressRange> unwind_only(const ElfFile& file, const std::vector<Piece>& pieces) {
  std::vector<AddressRange> covered;
  for (const Piece& piece : pieces) {
    covered.insert(covered.end(), piece.function.begin(), piece.function.end());
    covered.push_back(piece.range);
  }
  std::sort(covered.begin(), covered.end(),
            [](const AddressRange& a, const AddressRange& b) { return a.start < b.start; });
  // Covered ranges may nest or overlap, so their ends are not in order even though their starts
  // are; the running maximum makes up for that.
  std::vector<uint64_t> furthest(covered.size());  // the furthest end of covered [0, i]
  for (size_t i = 0; i < covered.size(); ++i)
    furthest[i] = std::max(covered[i].end, i > 0 ? furthest[i - 1] : 0);
  std::vector<AddressRange> found;
  for (const AddressRange& range : file.unwind_functions()) {
    // Finds how many covered ranges start before this one ends; it overlaps one of them exactly
    // when their furthest end lies past its start. With [0x10, 0x90) and [0x20, 0x30) covered,
    // [0x40, 0x50) has before = 2 and furthest[1] = 0x90, so it is skipped, although the nearer
    // range ends at 0x30.
    auto after =
        std::lower_bound(covered.begin(), covered.end(), range.end,
                         [](const AddressRange& r, uint64_t end) { return r.start < end; });
    const size_t before = after - covered.begin();
    if (before > 0 && furthest[before - 1] > range.start) continue;
    found.push_back(range);
  }
  return found;
}

std::string unwind_name(const ElfFile& file, const std::string& module, uint64_t start) {
  std::ostringstream name;
  name << module << "+0x" << std::hex << file.module_address(start);
  return name.str();
}

}  // namespace

std::optional<AddressRange> unwind_function_named(const ElfFile& file, const std::string& module,
                                                  const std::string& name) {
  const std::string prefix = module + "+0x";
  // Rejects other names without walking the table, and requires at least one character after the
  // prefix.
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return {};
  for (const AddressRange& range : file.unwind_functions()) {
    // Names are compared as text, so the address must be written as unwind_name writes it, in
    // lowercase without leading zeros, and must be the function's start, not an address inside it.
    if (unwind_name(file, module, range.start) == name) return range;
  }
  return {};
}

std::vector<LoopEntry> loops_of_every_function(ElfFile& file,
                                               const std::vector<FunctionSymbol>& symbols,
                                               const std::string& module) {
  std::vector<LoopEntry> entries;
  uint64_t functions = 0;
  const std::vector<Piece> pieces = pieces_of(file, symbols);
  for (const Piece& piece : pieces) {
    if (add_range_loops(file, piece.range, piece.function, {}, entries) > 0) ++functions;
  }
  // After the others, so that the loops they name keep their numbers.
  const std::vector<AddressRange> unwound = unwind_only(file, pieces);
  // Marks where the loops of unwind-only functions begin, so that their number can be had by
  // subtraction below.
  const size_t named_loops = entries.size();
  uint64_t unwound_with_loops = 0;
  for (const AddressRange& range : unwound) {
    // The same limit as in range_to_scan, which this path does not go through.
    if (range.end - range.start <= 5) continue;
    if (add_range_loops(file, range, {range}, {}, entries) > 0) ++unwound_with_loops;
  }
  functions += unwound_with_loops;
  std::cerr << "zemloclient: " << with_thousands(entries.size())
            << (entries.size() == 1 ? " loop in " : " loops in ") << with_thousands(functions)
            << (functions == 1 ? " function\n" : " functions\n");
  if (unwound_with_loops > 0) {
    const size_t loops = entries.size() - named_loops;
    std::cerr << "zemloclient: " << with_thousands(loops) << (loops == 1 ? " loop" : " loops")
              << " of them in " << with_thousands(unwound_with_loops)
              << (unwound_with_loops == 1 ? " function" : " functions")
              << " without a symbol, found from the unwind table (.eh_frame) and named " << module
              << "+0x<address>\n";
  }
  // The second hint is reached with `pieces` empty only when `unwound` has something in it, so at
  // most one of the two is printed.
  if (pieces.empty() && unwound.empty()) {
    std::cerr << "zemloclient: " << module
              << " names no function: it has no symbol table (it is stripped), no debug "
                 "information and no unwind table (.eh_frame); scan a build that keeps its "
                 "symbols, or install its debug symbols (Debian: its -dbgsym package)\n";
  } else if (pieces.empty() && !file.has_symbol_table()) {
    std::cerr << "zemloclient: " << module
              << " is stripped: its functions are known from the unwind table only (no names, no "
                 "lines); its debug symbols (Debian: its -dbgsym package) would name them\n";
  }
  // Finding no loops gives an empty vector, which find_loops passes on as a result rather than as
  // a function not found.
  return entries;
}

}  // namespace zemlo
