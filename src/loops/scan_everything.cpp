#include "loops/scan_everything.h"

#include <algorithm>
#include <iostream>

#include "loops/scan_code.h"

namespace zemlo {

namespace {

// One range of code to analyse and the function it belongs to.
struct Piece {
  AddressRange range;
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
      pieces.push_back({*range, std::move(ranges)});
    }
  }
  for (const DwarfFunction& function : described) {
    std::vector<AddressRange> ranges;
    for (const AddressRange& range : function.ranges) {
      if (auto in_file = file.in_file_image(range)) ranges.push_back(*in_file);
    }
    for (const AddressRange& range : ranges) {
      if (range.end - range.start > 5) pieces.push_back({range, ranges});
    }
  }
  // Symbols first among equal starts: the same code is analysed once.
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const Piece& a, const Piece& b) { return a.range.start < b.range.start; });
  std::vector<Piece> kept;
  for (Piece& piece : pieces) {
    if (!kept.empty() && piece.range.start < kept.back().range.end) continue;
    kept.push_back(std::move(piece));
  }
  return kept;
}

}  // namespace

std::vector<LoopEntry> loops_of_every_function(ElfFile& file,
                                               const std::vector<FunctionSymbol>& symbols) {
  std::vector<LoopEntry> entries;
  uint64_t functions = 0;
  for (const Piece& piece : pieces_of(file, symbols)) {
    if (add_range_loops(file, piece.range, piece.function, {}, entries) > 0) ++functions;
  }
  std::cerr << "zemloclient: " << with_thousands(entries.size())
            << (entries.size() == 1 ? " loop in " : " loops in ") << with_thousands(functions)
            << (functions == 1 ? " function\n" : " functions\n");
  return entries;
}

}  // namespace zemlo
