/*
 * Turns one code range of a function into loop entries and ties loops to source positions.
 * add_range_loops has find_code_loops append to the caller's vector, then may drop new entries by
 * the address loop_place picks. Function ranges hold link-time addresses and loop entries
 * module-relative ones, so code that compares or looks up across the two converts one side first.
 */
#include "loops/scan_code.h"

#include <algorithm>
#include <iostream>

#include "cfg/code_loops.h"
#include "symbols/file_code_context.h"

namespace zemlo {

// The result points into `ranges`, so it must not outlive that vector or a change to it.
const AddressRange* range_to_scan(const std::vector<AddressRange>& ranges, bool print_passed_over) {
  for (const AddressRange& range : ranges) {
    const uint64_t size = range.end - range.start;
    if (size > 5) return &range;
    if (print_passed_over) {
      std::cout << "Range: " << range.start << " - " << range.end << "\n"
                << "Size: " << size << "\n";
    }
  }
  return nullptr;
}

LoopPlace loop_place(ElfFile& file, const LoopEntry& entry, bool with_functions) {
  LoopPlace place;
  const DwarfLines& lines = file.lines();
  // Walking backwards gives the highest address first only because latches are in ascending order.
  for (auto latch = entry.latches.rbegin(); latch != entry.latches.rend(); ++latch) {
    if (lines.place(file.link_time_address(*latch), with_functions, place.source)) {
      place.address = *latch;
      place.has_line = true;
      return place;
    }
  }
  place.address = entry.head;
  place.has_line = lines.place(file.link_time_address(entry.head), with_functions, place.source);
  return place;
}

size_t add_range_loops(ElfFile& file, const AddressRange& range,
                       const std::vector<AddressRange>& function,
                       const std::vector<AddressRange>& places_in,
                       std::vector<LoopEntry>& entries) {
  const uint64_t size = range.end - range.start;
  const uint64_t address = file.module_address(range.start);
  // The range lies in the file's image, so its bytes are there. Larger code
  // than an offset of the analysis can hold is not analysed.
  const uint8_t* bytes = file.bytes_at(address, size);
  if (bytes == nullptr || size > UINT32_MAX) return 0;
  // `entries` may already hold loops of earlier ranges; only those from this index on are filtered
  // and counted.
  const size_t before = entries.size();
  const FileCodeContext context(file, function);
  if (!find_code_loops(file.is_64bit() ? Arch::kX86_64 : Arch::kX86, bytes,
                       static_cast<uint32_t>(size), address, &context, entries)) {
    return 0;
  }
  if (!places_in.empty()) {
    auto outside = [&](const LoopEntry& entry) {
      // Only the address is needed here, so the chain of inlined functions is not asked for.
      const uint64_t at = loop_place(file, entry, false).address;
      return std::none_of(places_in.begin(), places_in.end(), [&](const AddressRange& r) {
        return at >= file.module_address(r.start) && at < file.module_address(r.end);
      });
    };
    entries.erase(std::remove_if(entries.begin() + before, entries.end(), outside), entries.end());
  }
  return entries.size() - before;
}

std::string with_thousands(uint64_t count) {
  const std::string digits = std::to_string(count);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits remains: 1234567 has 7 digits, so before
    // index 1 (6 left) and index 4 (3 left), giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

}  // namespace zemlo
