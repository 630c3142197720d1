// Feeds arbitrary bytes to the reader of call frame information as the
// .eh_frame section of a module: the first byte picks 64 or 32-bit, the
// next eight the section's address, the rest are the section. It must
// neither crash nor read out of bounds, and every range it gives is
// non-empty and does not wrap.
#include <cstdint>
#include <cstdlib>

#include "symbols/eh_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  const bool is_64bit = (data[0] & 1) != 0;
  uint64_t address = 0;
  for (int i = 0; i < 8; ++i) address |= uint64_t{data[1 + i]} << (8 * i);
  for (const zemlo::AddressRange& range :
       zemlo::eh_frame_ranges(data + 9, size - 9, address, is_64bit)) {
    if (range.end <= range.start) std::abort();
    if (!is_64bit && range.start > UINT32_MAX) std::abort();
  }
  return 0;
}
