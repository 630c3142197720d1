#include "symbols/debug_info.h"

#include <dwarf.h>

namespace zemlo {

namespace {

// Walks the DIEs of one unit in their stored (depth-first) order with an
// explicit stack, and stops at the first subprogram whose code holds
// `address`. Well-formed DWARF stores DIEs in exactly this order, so every
// DIE visited must lie after the previous one; corrupt sibling or child
// links that point backwards end the walk instead of looping.
bool find_in_unit(Dwarf_Die* unit, uint64_t address, Dwarf_Die* function) {
  std::vector<Dwarf_Die> pending;
  Dwarf_Die die;
  if (dwarf_child(unit, &die) != 0) return false;
  pending.push_back(die);
  Dwarf_Off last_offset = dwarf_dieoffset(unit);
  while (!pending.empty()) {
    die = pending.back();
    pending.pop_back();
    Dwarf_Off offset = dwarf_dieoffset(&die);
    if (offset <= last_offset) return false;
    last_offset = offset;

    if (dwarf_tag(&die) == DW_TAG_subprogram && dwarf_haspc(&die, address) == 1) {
      *function = die;
      return true;
    }
    // The sibling goes below the child so the child's subtree comes first.
    Dwarf_Die next;
    if (dwarf_siblingof(&die, &next) == 0) pending.push_back(next);
    if (dwarf_haschildren(&die) > 0 && dwarf_child(&die, &next) == 0) pending.push_back(next);
  }
  return false;
}

bool find_function(Dwarf* dwarf, uint64_t address, Dwarf_Die* function) {
  Dwarf_CU* unit = nullptr;
  Dwarf_Half version;
  uint8_t unit_type;
  Dwarf_Die unit_die;
  Dwarf_Die split_die;
  // Only the units whose own ranges hold the address are searched, so the
  // DIEs of all other units are never read.
  while (dwarf_get_units(dwarf, unit, &unit, &version, &unit_type, &unit_die, &split_die) == 0) {
    if (unit_type != DW_UT_compile && unit_type != DW_UT_partial) continue;
    if (dwarf_haspc(&unit_die, address) != 1) continue;
    if (find_in_unit(&unit_die, address, function)) return true;
  }
  return false;
}

}  // namespace

std::vector<AddressRange> dwarf_function_ranges(Dwarf* dwarf, uint64_t address) {
  std::vector<AddressRange> ranges;
  Dwarf_Die function;
  if (dwarf == nullptr || !find_function(dwarf, address, &function)) return ranges;

  Dwarf_Addr base;
  Dwarf_Addr start;
  Dwarf_Addr end;
  ptrdiff_t offset = 0;
  while ((offset = dwarf_ranges(&function, offset, &base, &start, &end)) > 0) {
    if (start > end) continue;
    AddressRange range{start, end};
    // The function is entered at the symbol's address, so that range leads.
    if (start <= address && address < end && !ranges.empty()) {
      ranges.insert(ranges.begin(), range);
    } else {
      ranges.push_back(range);
    }
  }
  return ranges;
}

}  // namespace zemlo
