// Runs the whole analysis of a piece of code and reads every loop the way the
// scan command writes it, with the depth each loop lies at.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "cfg/arch.h"
#include "cfg/code_context.h"

namespace zemlo::testing {

struct ScannedLoop {
  uint64_t head = 0;
  int depth = 0;
  std::set<uint64_t> exits;
};

struct ScanResult {
  bool analyzed = false;           // the code could be decoded
  std::vector<ScannedLoop> loops;  // depth first, as the scan writes them
};

ScanResult scan_code(Arch arch, const uint8_t* code, uint32_t size, uint64_t address,
                     const CodeContext* context = nullptr);

}  // namespace zemlo::testing
