// The control-flow layer: decodes a function's machine code into basic blocks
// and finds the loops among them.
//
// Objects handed out as SymMgrObjectPtr are counted references owned by the
// caller. ILoop and IBasicBlock objects are plain pointers owned by the object
// that handed them out, valid while that object lives.
#pragma once

#include <cstdint>

#include "platform/qoris/arch.h"
#include "platform/qoris/object_ptr.h"

namespace QORIS {
class IModule;
}

namespace DUNEL {

using QORIS::IObject;
using QORIS::SymMgrObjectPtr;

// Returned for a branch target or last instruction address that a block does
// not have.
constexpr uint64_t kNoAddress = ~uint64_t{0};

class IBasicBlock {
 public:
  // Where the block's closing direct jump goes (also outside the code), or
  // kNoAddress.
  virtual uint64_t getBranchTarget() const = 0;
  // The address of the block's last instruction when execution can fall
  // through past it, or kNoAddress.
  virtual uint64_t getLastInstructionAddress() const = 0;
  virtual uint8_t getLastInstructionSize() const = 0;

 protected:
  ~IBasicBlock() = default;
};

// Walks over 64-bit values.
class IValueIterator : public IObject {
 public:
  // Stores the value at the position in *value and returns true, or returns
  // false once the iteration is exhausted.
  virtual bool current(uint64_t* value) = 0;
  virtual void next() = 0;
};

class ILoop;

class ILoopIterator : public IObject {
 public:
  // The loop at the position, or null once the iteration is exhausted.
  virtual ILoop* current() = 0;
  virtual void next() = 0;
};

class ILoop {
 public:
  virtual uint64_t getHeadAddress() const = 0;
  // Whether `address` lies inside a block of this loop or of a loop nested in it.
  virtual bool contains(uint64_t address) const = 0;
  // The loops directly inside this one.
  virtual SymMgrObjectPtr<ILoopIterator> getNestedLoops() = 0;
  // The keys (see ICFG::getBlock) of the blocks of this loop, nested loops
  // included.
  virtual SymMgrObjectPtr<IValueIterator> getBlockKeys() = 0;
  // The addresses of the return instructions inside the loop, and the targets
  // of its jumps through tables that lie outside it.
  virtual SymMgrObjectPtr<IValueIterator> getExitAddresses() = 0;

 protected:
  ~ILoop() = default;
};

// The control-flow graph: basic blocks by key.
class ICFG {
 public:
  virtual IBasicBlock* getBlock(uint64_t key) = 0;

 protected:
  ~ICFG() = default;
};

// A walk over the control-flow graph; its reference count is the analyzer's.
class ICFGTraversal : public IObject {};

// A half-open range of addresses.
struct CodeRange {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// Decodes code bytes into basic blocks; it is the graph and its traversal at once.
class IBasicBlockAnalyzer : public ICFGTraversal, public ICFG {
 public:
  // Decodes `size` bytes at `code`, placed at `address`, as machine code of
  // `arch`, starting from the first byte. `reserved` must be 0. Empty when no
  // analyzer can be made.
  static SymMgrObjectPtr<IBasicBlockAnalyzer> create(QORIS::arch_t arch, const uint8_t* code,
                                                     uint32_t size, uint64_t address,
                                                     uint32_t reserved);

  // Like create, for code of `module` (which gives the architecture) placed
  // at its module-relative `address`: calls to functions the module knows
  // never return end their block, and jumps through the jump tables of
  // switch statements go to the targets read from the module's data when
  // every target lies in the function: in the code or in one of
  // `other_ranges` (its other parts, [begin, end) module-relative).
  static SymMgrObjectPtr<IBasicBlockAnalyzer> createInModule(QORIS::IModule* module,
                                                             const uint8_t* code, uint32_t size,
                                                             uint64_t address,
                                                             const CodeRange* other_ranges,
                                                             uint32_t other_range_count);
};

class ILoopAnalyzer : public IObject {
 public:
  // The outermost loops of the graph, ascending by head address.
  virtual SymMgrObjectPtr<ILoopIterator> getLoops() = 0;

  // Finds the loops of `graph`, walked by `traversal` (the same basic-block
  // analyzer seen two ways). Empty when none can be made.
  static SymMgrObjectPtr<ILoopAnalyzer> create(ICFG* graph, ICFGTraversal* traversal);
};

}  // namespace DUNEL
