#include "loops/scan_by_name.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <set>

#include "loops/scan_code.h"
#include "symbols/symbol_names.h"

namespace zemlo {

namespace {

// The functions `name` names by their source name; when there are none, the
// compiler's copies of them.
std::vector<const FunctionSymbol*> matching_symbols(const std::vector<FunctionSymbol>& symbols,
                                                    const std::string& name) {
  std::vector<const FunctionSymbol*> matches;
  for (const FunctionSymbol& symbol : symbols) {
    if (is_source_name(symbol.name, name)) matches.push_back(&symbol);
  }
  if (!matches.empty()) return matches;
  for (const FunctionSymbol& symbol : symbols) {
    if (is_clone_of(symbol.name, name)) matches.push_back(&symbol);
  }
  return matches;
}

// Whether the debug information's names are those of the function `name`
// names: by its linkage name as by a symbol's, or by its plain name when it
// has none (C).
bool names_function(const DwarfNames& names, const std::string& name) {
  if (!names.linkage_name.empty()) {
    return names.linkage_name == name || is_source_name(names.linkage_name, name);
  }
  return names.name == name;
}

std::string typed_name_of(const DwarfNames& names) {
  return names.linkage_name.empty() ? names.name : typed_name(names.linkage_name);
}

// The code of one function that holds inlined copies, and where they lie.
struct CallerCode {
  std::string caller;
  AddressRange range;
  std::vector<AddressRange> function;
  std::vector<AddressRange> copies;
};

// The inlined copies grouped by the code range of the function holding them.
std::vector<CallerCode> callers_of(ElfFile& file, const std::vector<InlinedCopy>& copies) {
  std::vector<CallerCode> callers;
  std::map<uint64_t, size_t> by_range;  // range start, index into callers
  for (const InlinedCopy& copy : copies) {
    std::vector<AddressRange> function;
    for (const AddressRange& range : copy.caller.ranges) {
      if (auto in_file = file.in_file_image(range)) function.push_back(*in_file);
    }
    for (const AddressRange& part : copy.ranges) {
      auto holding = std::find_if(function.begin(), function.end(), [&](const AddressRange& r) {
        return r.start <= part.start && part.start < r.end;
      });
      if (holding == function.end()) continue;
      auto [at, added] = by_range.try_emplace(holding->start, callers.size());
      if (added) callers.push_back({typed_name_of(copy.caller.names), *holding, function, {}});
      callers[at->second].copies.push_back(part);
    }
  }
  return callers;
}

}  // namespace

std::optional<std::vector<LoopEntry>> loops_by_source_name(
    ElfFile& file, const std::vector<FunctionSymbol>& symbols, const std::string& name) {
  std::vector<LoopEntry> entries;
  std::set<uint64_t> scanned;  // the starts of the ranges analysed
  for (const FunctionSymbol* symbol : matching_symbols(symbols, name)) {
    const std::vector<AddressRange> ranges = file.function_ranges(symbol->value, symbol->size);
    const AddressRange* range = range_to_scan(ranges, false);
    // A symbol in both tables, or two names of one function, is scanned once.
    if (range == nullptr || !scanned.insert(range->start).second) continue;
    std::cerr << "zemloclient: scanning " << symbol->name << " (" << readable_name(symbol->name)
              << ")\n";
    add_range_loops(file, *range, ranges, {}, entries);
  }

  std::vector<InlinedCopy> copies;
  if (Dwarf* dwarf = file.dwarf()) {
    copies = dwarf_inlined_copies(
        dwarf, [&](const DwarfNames& names) { return names_function(names, name); });
  }
  // Loops per function holding copies, in the order the functions come.
  std::vector<std::pair<std::string, size_t>> inlined_into;
  for (const CallerCode& caller : callers_of(file, copies)) {
    // A copy inside a function scanned whole has its loops written already.
    if (!scanned.insert(caller.range.start).second) continue;
    const size_t loops =
        add_range_loops(file, caller.range, caller.function, caller.copies, entries);
    auto known = std::find_if(inlined_into.begin(), inlined_into.end(),
                              [&](const auto& counted) { return counted.first == caller.caller; });
    if (known == inlined_into.end()) {
      inlined_into.push_back({caller.caller, loops});
    } else {
      known->second += loops;
    }
  }
  for (const auto& [caller, loops] : inlined_into) {
    std::cerr << "zemloclient: " << name << " is inlined into " << caller << ": "
              << with_thousands(loops) << (loops == 1 ? " loop\n" : " loops\n");
  }
  if (scanned.empty()) return std::nullopt;
  return entries;
}

namespace {

// The names closest to `name` by edit distance, if any is near enough to be
// a slip of the keyboard, up to five.
std::vector<std::string> near_names(const std::set<std::string>& candidates,
                                    const std::string& name) {
  // One edit in short names, two in longer ones, three in long ones.
  const size_t allowed = name.size() <= 4 ? 1 : name.size() <= 12 ? 2 : 3;
  size_t best = allowed + 1;
  std::vector<std::string> nearest;
  for (const std::string& candidate : candidates) {
    if (candidate.empty() || candidate == name) continue;
    const size_t distance = edit_distance(candidate, name, allowed);
    if (distance > allowed || distance > best) continue;
    if (distance < best) nearest.clear();
    best = distance;
    if (nearest.size() < 5) nearest.push_back(candidate);
  }
  return nearest;
}

}  // namespace

void explain_not_found(ElfFile& file, const std::vector<FunctionSymbol>& symbols,
                       const std::string& name) {
  std::set<std::string> candidates;
  bool has_main = false;
  for (const FunctionSymbol& symbol : symbols) {
    candidates.insert(typed_name(symbol.name));
    has_main |= symbol.name == "main";
  }
  Dwarf* dwarf = file.dwarf();
  if (dwarf != nullptr) {
    for (const DwarfNames& names : dwarf_function_names(dwarf))
      candidates.insert(typed_name_of(names));
  }
  const std::vector<std::string> nearest = near_names(candidates, name);
  if (!nearest.empty()) {
    std::cerr << "zemloclient: did you mean ";
    for (size_t i = 0; i < nearest.size(); ++i) {
      if (i > 0) std::cerr << (i + 1 == nearest.size() ? " or " : ", ");
      std::cerr << nearest[i];
    }
    std::cerr << "?\n";
  }
  if (dwarf == nullptr) {
    std::cerr << "zemloclient: " << name
              << " may have been inlined into the functions that call it, and the file has no "
                 "debug information to tell which: scan those instead ("
              << (has_main ? "main, for example" : "by their names")
              << ") or every function ('*'), or build with -g\n";
  }
}

}  // namespace zemlo
