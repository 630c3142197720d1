#include "symbols/debug_info.h"

#include <dwarf.h>

#include <algorithm>
#include <cstdlib>

namespace zemlo {

namespace {

bool has_code(Dwarf_Die* die) {
  Dwarf_Addr low;
  return dwarf_lowpc(die, &low) == 0 || dwarf_hasattr(die, DW_AT_ranges) != 0;
}

// One DIE of a walk, with the function whose code holds it.
struct PendingDie {
  Dwarf_Die die;
  Dwarf_Die function;
  bool in_function = false;
};

// Visits the DIEs of one unit in their stored (depth-first) order with an
// explicit stack, each with the innermost function with code around it
// (null at the unit's top level), until `visit` returns false. Well-formed
// DWARF stores DIEs in exactly this order, so every DIE visited must lie
// after the previous one; corrupt sibling or child links that point
// backwards end the walk instead of looping. False when stopped by `visit`.
template <class Visit>
bool walk_unit(Dwarf_Die* unit, Visit&& visit) {
  std::vector<PendingDie> pending;
  PendingDie first;
  if (dwarf_child(unit, &first.die) != 0) return true;
  pending.push_back(first);
  Dwarf_Off last_offset = dwarf_dieoffset(unit);
  while (!pending.empty()) {
    PendingDie current = pending.back();
    pending.pop_back();
    const Dwarf_Off offset = dwarf_dieoffset(&current.die);
    if (offset <= last_offset) return true;
    last_offset = offset;
    if (!visit(current.die, current.in_function ? &current.function : nullptr)) return false;
    // The sibling goes below the child so the child's subtree comes first.
    PendingDie next = current;
    if (dwarf_siblingof(&current.die, &next.die) == 0) pending.push_back(next);
    if (dwarf_haschildren(&current.die) > 0 && dwarf_child(&current.die, &next.die) == 0) {
      if (dwarf_tag(&current.die) == DW_TAG_subprogram && has_code(&current.die)) {
        next.function = current.die;
        next.in_function = true;
      }
      pending.push_back(next);
    }
  }
  return true;
}

// Walks every compile and partial unit, or those whose code holds
// `address`, until `visit` returns false.
template <class Visit>
void walk_units(Dwarf* dwarf, const uint64_t* address, Visit&& visit) {
  if (dwarf == nullptr) return;
  Dwarf_CU* unit = nullptr;
  Dwarf_Half version;
  uint8_t unit_type;
  Dwarf_Die unit_die;
  Dwarf_Die split_die;
  while (dwarf_get_units(dwarf, unit, &unit, &version, &unit_type, &unit_die, &split_die) == 0) {
    if (unit_type != DW_UT_compile && unit_type != DW_UT_partial) continue;
    // Only the units whose own ranges hold the address are searched, so the
    // DIEs of all other units are never read.
    if (address != nullptr && dwarf_haspc(&unit_die, *address) != 1) continue;
    if (!walk_unit(&unit_die, visit)) return;
  }
}

std::vector<AddressRange> ranges_of(Dwarf_Die* die) {
  std::vector<AddressRange> ranges;
  Dwarf_Addr base;
  Dwarf_Addr start;
  Dwarf_Addr end;
  ptrdiff_t offset = 0;
  while ((offset = dwarf_ranges(die, offset, &base, &start, &end)) > 0) {
    if (start <= end) ranges.push_back({start, end});
  }
  return ranges;
}

// The function is entered at the symbol's address, so the range holding it
// leads.
std::vector<AddressRange> entry_range_first(std::vector<AddressRange> ranges, uint64_t address) {
  auto holding = std::find_if(ranges.begin(), ranges.end(), [&](const AddressRange& range) {
    return range.start <= address && address < range.end;
  });
  if (holding != ranges.end()) std::rotate(ranges.begin(), holding, holding + 1);
  return ranges;
}

std::string attribute_text(Dwarf_Die* die, unsigned int name) {
  Dwarf_Attribute attribute;
  if (dwarf_attr_integrate(die, name, &attribute) == nullptr) return "";
  const char* text = dwarf_formstring(&attribute);
  return text == nullptr ? "" : text;
}

// The names of `die`, following DW_AT_abstract_origin and
// DW_AT_specification to the entries that carry them.
DwarfNames names_of(Dwarf_Die* die) {
  DwarfNames names;
  names.name = attribute_text(die, DW_AT_name);
  names.linkage_name = attribute_text(die, DW_AT_linkage_name);
  if (names.linkage_name.empty()) names.linkage_name = attribute_text(die, DW_AT_MIPS_linkage_name);
  return names;
}

}  // namespace

std::vector<AddressRange> dwarf_function_ranges(Dwarf* dwarf, uint64_t address) {
  std::vector<AddressRange> ranges;
  walk_units(dwarf, &address, [&](Dwarf_Die& die, const Dwarf_Die*) {
    if (dwarf_tag(&die) != DW_TAG_subprogram || dwarf_haspc(&die, address) != 1) return true;
    ranges = entry_range_first(ranges_of(&die), address);
    return false;
  });
  return ranges;
}

std::vector<DwarfFunction> dwarf_functions(Dwarf* dwarf) {
  std::vector<DwarfFunction> functions;
  walk_units(dwarf, nullptr, [&](Dwarf_Die& die, const Dwarf_Die*) {
    if (dwarf_tag(&die) == DW_TAG_subprogram && has_code(&die)) {
      std::vector<AddressRange> ranges = ranges_of(&die);
      if (!ranges.empty()) functions.push_back({names_of(&die), std::move(ranges)});
    }
    return true;
  });
  return functions;
}

std::vector<InlinedCopy> dwarf_inlined_copies(
    Dwarf* dwarf, const std::function<bool(const DwarfNames&)>& wanted) {
  std::vector<InlinedCopy> copies;
  walk_units(dwarf, nullptr, [&](Dwarf_Die& die, const Dwarf_Die* function) {
    if (dwarf_tag(&die) != DW_TAG_inlined_subroutine || function == nullptr) return true;
    if (!wanted(names_of(&die))) return true;
    std::vector<AddressRange> ranges = ranges_of(&die);
    if (ranges.empty()) return true;
    Dwarf_Die caller = *function;
    copies.push_back({std::move(ranges), {names_of(&caller), ranges_of(&caller)}});
    return true;
  });
  return copies;
}

std::vector<DwarfNames> dwarf_function_names(Dwarf* dwarf) {
  std::vector<DwarfNames> names;
  walk_units(dwarf, nullptr, [&](Dwarf_Die& die, const Dwarf_Die*) {
    if (dwarf_tag(&die) == DW_TAG_subprogram) {
      DwarfNames found = names_of(&die);
      if (!found.name.empty() || !found.linkage_name.empty()) names.push_back(std::move(found));
    }
    return true;
  });
  return names;
}

DwarfFunctionIndex::DwarfFunctionIndex(std::vector<DwarfFunction> functions)
    : functions_(std::move(functions)) {
  for (uint32_t f = 0; f < functions_.size(); ++f) {
    for (const AddressRange& range : functions_[f].ranges) {
      if (range.start < range.end) intervals_.push_back({range.start, range.end, f});
    }
  }
  std::sort(intervals_.begin(), intervals_.end(), [](const Interval& a, const Interval& b) {
    return a.start < b.start || (a.start == b.start && a.function < b.function);
  });
  uint64_t furthest = 0;
  for (const Interval& interval : intervals_) {
    furthest = std::max(furthest, interval.end);
    furthest_end_.push_back(furthest);
  }
}

std::vector<AddressRange> DwarfFunctionIndex::ranges_at(uint64_t address) const {
  // Of the functions holding the address, the first in DWARF order, as the
  // walk over the units finds it.
  auto after =
      std::upper_bound(intervals_.begin(), intervals_.end(), address,
                       [](uint64_t a, const Interval& interval) { return a < interval.start; });
  uint32_t found = UINT32_MAX;
  for (size_t i = after - intervals_.begin(); i-- > 0 && furthest_end_[i] > address;) {
    if (intervals_[i].end > address) found = std::min(found, intervals_[i].function);
  }
  if (found == UINT32_MAX) return {};
  return entry_range_first(functions_[found].ranges, address);
}

}  // namespace zemlo

namespace zemlo {

DwarfLines::DwarfLines(Dwarf* dwarf) : dwarf_(dwarf) {
  if (dwarf == nullptr) return;
  Dwarf_CU* unit = nullptr;
  Dwarf_Half version;
  uint8_t unit_type;
  Dwarf_Die unit_die;
  Dwarf_Die split_die;
  while (dwarf_get_units(dwarf, unit, &unit, &version, &unit_type, &unit_die, &split_die) == 0) {
    if (unit_type != DW_UT_compile && unit_type != DW_UT_partial) continue;
    for (const AddressRange& range : ranges_of(&unit_die)) {
      if (range.start < range.end)
        intervals_.push_back({range.start, range.end, dwarf_dieoffset(&unit_die)});
    }
  }
  std::sort(intervals_.begin(), intervals_.end(),
            [](const Interval& a, const Interval& b) { return a.start < b.start; });
  furthest_end_.resize(intervals_.size());
  for (size_t i = 0; i < intervals_.size(); ++i)
    furthest_end_[i] = std::max(intervals_[i].end, i > 0 ? furthest_end_[i - 1] : 0);
}

bool DwarfLines::place(uint64_t address, bool with_functions, SourcePlace& place) const {
  place = SourcePlace();
  // The units that begin at or before the address, nearest first.
  auto after =
      std::upper_bound(intervals_.begin(), intervals_.end(), address,
                       [](uint64_t a, const Interval& interval) { return a < interval.start; });
  for (size_t i = after - intervals_.begin(); i-- > 0 && furthest_end_[i] > address;) {
    if (intervals_[i].end <= address) continue;
    Dwarf_Die unit;
    if (dwarf_offdie(dwarf_, intervals_[i].unit, &unit) == nullptr) continue;
    Dwarf_Line* line = dwarf_getsrc_die(&unit, address);
    int number = 0;
    if (line == nullptr || dwarf_lineno(line, &number) != 0 || number <= 0) continue;
    const char* file = dwarf_linesrc(line, nullptr, nullptr);
    if (file == nullptr) continue;
    place.file = file;
    place.line = static_cast<uint32_t>(number);
    if (!with_functions) return true;
    // The scopes at the address, innermost first: lexical blocks, inlined
    // copies, the function, the unit.
    Dwarf_Die* scopes = nullptr;
    const int count = dwarf_getscopes(&unit, address, &scopes);
    for (int s = 0; s < count; ++s) {
      const int tag = dwarf_tag(&scopes[s]);
      if (tag == DW_TAG_inlined_subroutine || tag == DW_TAG_subprogram)
        place.functions.push_back(attribute_text(&scopes[s], DW_AT_name));
    }
    free(scopes);
    return true;
  }
  return false;
}

}  // namespace zemlo
