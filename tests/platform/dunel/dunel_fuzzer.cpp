// Feeds arbitrary bytes to the control-flow layer as 32-bit and 64-bit code
// and walks everything it hands out.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "loop_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  // The first byte picks the architecture, the next eight the address.
  QORIS::arch_t arch = (data[0] & 1) ? QORIS::ARCH_X86_64 : QORIS::ARCH_X86;
  uint64_t address;
  std::memcpy(&address, data + 1, sizeof address);
  data += 9;
  size -= 9;
  zemlo::testing::ScanResult result =
      zemlo::testing::scan_code(arch, data, static_cast<uint32_t>(size), address);
  for (const zemlo::testing::ScannedLoop& loop : result.loops) {
    if (loop.block_keys.empty()) __builtin_trap();
  }
  return 0;
}
