/*
 * Builds basic blocks from code bytes, finds the loops in them and flattens the loop tree into one
 * list, each loop ahead of those nested in it. The two entry points differ only in how the block
 * analyzer is made; both pass it to the same walk, which copies every loop into plain values. If
 * either analyzer cannot be made, the list stays empty and analyzed stays false.
 */
#include "loop_scan.h"

#include <utility>

namespace zemlo::testing {

using DUNEL::ILoop;
using DUNEL::ILoopIterator;
using DUNEL::kNoAddress;
using QORIS::SymMgrObjectPtr;

std::vector<uint64_t> drain(DUNEL::IValueIterator& values) {
  std::vector<uint64_t> out;
  uint64_t value;
  while (values.current(&value)) {
    out.push_back(value);
    values.next();
  }
  return out;
}

namespace {

ScannedLoop read_loop(ILoop& loop, DUNEL::ICFG& graph, int depth) {
  ScannedLoop scanned;
  scanned.head = loop.getHeadAddress();
  scanned.depth = depth;
  // The temporary that owns the iterator lives until the end of this statement, which covers the
  // whole drain.
  scanned.block_keys = drain(*loop.getBlockKeys().get());
  for (uint64_t key : scanned.block_keys) {
    DUNEL::IBasicBlock* block = graph.getBlock(key);
    uint64_t target = block->getBranchTarget();
    if (target != kNoAddress && !loop.contains(target) && target != scanned.head) {
      scanned.exits.insert(target);
    }
    uint64_t last = block->getLastInstructionAddress();
    // The sentinel must be ruled out before the size is added. An instruction of 2 bytes at 0x10
    // falls through to 0x12.
    if (last != kNoAddress) {
      uint64_t next = last + block->getLastInstructionSize();
      if (!loop.contains(next)) scanned.exits.insert(next);
    }
  }
  scanned.returns = drain(*loop.getExitAddresses().get());
  for (uint64_t address : scanned.returns) {
    if (address != scanned.head) scanned.exits.insert(address);
  }
  return scanned;
}

}  // namespace

namespace {

ScanResult scan_blocks(SymMgrObjectPtr<DUNEL::IBasicBlockAnalyzer> blocks) {
  ScanResult result;
  if (!blocks) return result;
  auto loops = DUNEL::ILoopAnalyzer::create(blocks.get(), blocks.get());
  if (!loops) return result;
  result.analyzed = true;
  // Depth first with an explicit stack of iterations.
  std::vector<std::pair<SymMgrObjectPtr<ILoopIterator>, int>> stack;
  stack.emplace_back(loops->getLoops(), 0);
  while (!stack.empty()) {
    ILoop* loop = stack.back().first->current();
    int depth = stack.back().second;
    if (loop == nullptr) {
      stack.pop_back();
      continue;
    }
    // Step on before going into the nested loops; otherwise this level would yield the same loop
    // again once they are done.
    stack.back().first->next();
    result.loops.push_back(read_loop(*loop, *blocks.get(), depth));
    stack.emplace_back(loop->getNestedLoops(), depth + 1);
  }
  return result;
}

}  // namespace

ScanResult scan_code(QORIS::arch_t arch, const uint8_t* code, uint32_t size, uint64_t address) {
  return scan_blocks(DUNEL::IBasicBlockAnalyzer::create(arch, code, size, address, 0));
}

ScanResult scan_module_code(QORIS::IModule* module, const uint8_t* code, uint32_t size,
                            uint64_t address) {
  return scan_blocks(
      DUNEL::IBasicBlockAnalyzer::createInModule(module, code, size, address, nullptr, 0));
}

}  // namespace zemlo::testing
