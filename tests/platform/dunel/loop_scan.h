// Reads every loop through the public interface the way the scan command
// does: depth first, each loop's exits being the branch targets and
// fall-through addresses outside it plus its return addresses.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "platform/dunel/dunel.h"

namespace zemlo::testing {

struct ScannedLoop {
  uint64_t head = 0;
  int depth = 0;
  std::set<uint64_t> exits;
  std::vector<uint64_t> returns;  // getExitAddresses, in the order yielded
  std::vector<uint64_t> block_keys;
};

struct ScanResult {
  bool analyzed = false;  // both analyzers could be made
  std::vector<ScannedLoop> loops;
};

ScanResult scan_code(QORIS::arch_t arch, const uint8_t* code, uint32_t size, uint64_t address);

// The same for code of `module`, analysed with what the module knows.
ScanResult scan_module_code(QORIS::IModule* module, const uint8_t* code, uint32_t size,
                            uint64_t address);

std::vector<uint64_t> drain(DUNEL::IValueIterator& values);

}  // namespace zemlo::testing
