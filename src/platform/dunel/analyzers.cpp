// The counted objects handed out by the control-flow layer.
#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/dunel/block_graph.h"
#include "platform/dunel/dunel.h"
#include "platform/dunel/loop_forest.h"
#include "platform/dunel/module_context.h"

namespace DUNEL {

namespace {

using QORIS::Counted;

// A view of one block with its offsets turned into addresses. It holds a pointer into the graph's
// block list, so that list must stay put while the view is in use.
class BlockView final : public IBasicBlock {
 public:
  BlockView(const BasicBlock& block, uint64_t address) : block_(&block), address_(address) {}

  uint64_t getBranchTarget() const override {
    return block_->has_branch_target ? block_->branch_target : kNoAddress;
  }
  uint64_t getLastInstructionAddress() const override {
    // A block that ends in a plain instruction, a call or a conditional jump falls through. With
    // code at 0x1000 and the last instruction at offset 0x1c the result is 0x101c.
    return block_->falls_through ? address_ + block_->last : kNoAddress;
  }
  uint8_t getLastInstructionSize() const override {
    return block_->falls_through ? block_->last_size : 0;
  }

 private:
  const BasicBlock* block_;
  uint64_t address_;
};

// Owns the graph and one view per block. Neither list may change after construction, because the
// views point into the blocks and callers hold pointers to the views.
class BasicBlockAnalyzer final : public Counted<IBasicBlockAnalyzer> {
 public:
  explicit BasicBlockAnalyzer(BlockGraph graph) : graph_(std::move(graph)) {
    views_.reserve(graph_.blocks.size());
    for (const BasicBlock& block : graph_.blocks) views_.emplace_back(block, graph_.address);
  }

  IBasicBlock* getBlock(uint64_t key) override {
    // A key is a block index: in a graph of 12 blocks, key 12 is past the end and gives null.
    return key < views_.size() ? &views_[key] : nullptr;
  }

  const BlockGraph& graph() const { return graph_; }

 private:
  BlockGraph graph_;
  std::vector<BlockView> views_;
};

// Owns its copy of the values, so it stays usable after the loop it came from is gone.
class ValueIterator final : public Counted<IValueIterator> {
 public:
  explicit ValueIterator(std::vector<uint64_t> values) : values_(std::move(values)) {}

  bool current(uint64_t* value) override {
    if (position_ >= values_.size()) return false;
    *value = values_[position_];
    return true;
  }
  void next() override {
    if (position_ < values_.size()) ++position_;
  }

 private:
  std::vector<uint64_t> values_;
  size_t position_ = 0;
};

class LoopAnalyzer;

// Answers from ranges and exits computed once in the constructor. The pointer to its analyzer is a
// plain one: a counted reference would keep the analyzer that owns this view from being freed.
class LoopView final : public ILoop {
 public:
  LoopView(LoopAnalyzer& owner, const Loop& loop, const BlockGraph& graph);

  uint64_t getHeadAddress() const override { return head_address_; }
  bool contains(uint64_t address) const override;
  SymMgrObjectPtr<ILoopIterator> getNestedLoops() override;
  SymMgrObjectPtr<IValueIterator> getBlockKeys() override;
  SymMgrObjectPtr<IValueIterator> getExitAddresses() override;

 private:
  LoopAnalyzer* owner_;
  const Loop* loop_;
  uint64_t head_address_;
  uint64_t code_address_;
  // The code the loop's blocks cover, as merged [begin, end) offset ranges in
  // ascending order, so `contains` is one binary search.
  std::vector<std::pair<uint32_t, uint32_t>> ranges_;
  // Its returns and the targets outside it of its table jumps.
  std::vector<uint64_t> exits_;
};

// Keeps a reference to the block analyzer, and with it the graph. blocks_ must stay declared
// before forest_, since members are initialized in declaration order and find_loops reads the
// graph through blocks_.
class LoopAnalyzer final : public Counted<ILoopAnalyzer> {
 public:
  explicit LoopAnalyzer(SymMgrObjectPtr<BasicBlockAnalyzer> blocks)
      : blocks_(std::move(blocks)), forest_(find_loops(blocks_->graph())) {
    loops_.reserve(forest_.loops.size());
    // The views point at entries of forest_, and iterators hand out pointers to the views, so
    // neither list may change after this loop.
    for (const Loop& loop : forest_.loops) loops_.emplace_back(*this, loop, blocks_->graph());
  }

  SymMgrObjectPtr<ILoopIterator> getLoops() override;
  SymMgrObjectPtr<ILoopIterator> iterate(const std::vector<uint32_t>& loops);

 private:
  friend class LoopIterator;
  SymMgrObjectPtr<BasicBlockAnalyzer> blocks_;
  LoopForest forest_;
  std::vector<LoopView> loops_;
};

// Walks a list of loops of one analyzer, which it keeps alive.
class LoopIterator final : public Counted<ILoopIterator> {
 public:
  // `loops` must be a list inside the owner's forest: just its address is kept, and the reference
  // to the owner keeps it alive.
  LoopIterator(LoopAnalyzer& owner, const std::vector<uint32_t>& loops)
      : owner_(retain(&owner)), loops_(&loops) {}

  ILoop* current() override {
    return position_ < loops_->size() ? &owner_->loops_[(*loops_)[position_]] : nullptr;
  }
  void next() override {
    if (position_ < loops_->size()) ++position_;
  }

 private:
  SymMgrObjectPtr<LoopAnalyzer> owner_;
  const std::vector<uint32_t>* loops_;
  size_t position_ = 0;
};

SymMgrObjectPtr<ILoopIterator> LoopAnalyzer::iterate(const std::vector<uint32_t>& loops) {
  return SymMgrObjectPtr<ILoopIterator>::adopt(new LoopIterator(*this, loops));
}

SymMgrObjectPtr<ILoopIterator> LoopAnalyzer::getLoops() { return iterate(forest_.outermost); }

// Blocks are turned into ranges first, because the table pass further down asks contains, which
// searches those ranges.
LoopView::LoopView(LoopAnalyzer& owner, const Loop& loop, const BlockGraph& graph)
    : owner_(&owner),
      loop_(&loop),
      head_address_(graph.address + graph.blocks[loop.head].begin),
      code_address_(graph.address) {
  for (uint32_t index : loop.blocks) {
    const BasicBlock& block = graph.blocks[index];
    // Blocks come in ascending order of their beginnings; code that decodes
    // two ways can make them overlap.
    if (!ranges_.empty() && block.begin <= ranges_.back().second) {
      // An overlapping block can end before the range does: [0, 10) followed by [3, 7) must stay
      // [0, 10). Blocks that just touch, as [0, 5) and [5, 9), become [0, 9).
      ranges_.back().second = std::max(ranges_.back().second, block.end);
    } else {
      ranges_.push_back({block.begin, block.end});
    }
    if (block.returns) exits_.push_back(graph.address + block.last);
  }
  // Most code has no resolved table: skip the second pass over the blocks.
  if (!graph.table_targets.empty()) {
    for (uint32_t index : loop.blocks) {
      const BasicBlock& block = graph.blocks[index];
      for (uint32_t i = 0; i < block.table_count; ++i) {
        const uint64_t target = graph.table_targets[block.table_first + i];
        if (!contains(target)) exits_.push_back(target);
      }
    }
  }
  // Several table entries can share a target. Sorting puts equal addresses side by side, which
  // std::unique needs to drop them.
  std::sort(exits_.begin(), exits_.end());
  exits_.erase(std::unique(exits_.begin(), exits_.end()), exits_.end());
}

bool LoopView::contains(uint64_t address) const {
  // An address below the code wraps to a huge offset, beyond the 32-bit range ends, and so is
  // reported as outside.
  uint64_t offset = address - code_address_;
  // Finds the first range that begins after the offset; the one before it is the sole candidate.
  // With [0x10, 0x20) and [0x30, 0x38), offset 0x34 lands in the second, while 0x24 is checked
  // against the first and fails.
  auto after = std::upper_bound(
      ranges_.begin(), ranges_.end(), offset,
      [](uint64_t o, const std::pair<uint32_t, uint32_t>& range) { return o < range.first; });
  return after != ranges_.begin() && offset < std::prev(after)->second;
}

SymMgrObjectPtr<ILoopIterator> LoopView::getNestedLoops() { return owner_->iterate(loop_->nested); }

SymMgrObjectPtr<IValueIterator> LoopView::getBlockKeys() {
  return SymMgrObjectPtr<IValueIterator>::adopt(
      new ValueIterator(std::vector<uint64_t>(loop_->blocks.begin(), loop_->blocks.end())));
}

SymMgrObjectPtr<IValueIterator> LoopView::getExitAddresses() {
  return SymMgrObjectPtr<IValueIterator>::adopt(new ValueIterator(exits_));
}

}  // namespace

// The block keys handed out are block indices in ascending address order.
SymMgrObjectPtr<IBasicBlockAnalyzer> IBasicBlockAnalyzer::create(QORIS::arch_t arch,
                                                                 const uint8_t* code, uint32_t size,
                                                                 uint64_t address,
                                                                 uint32_t reserved) {
  if (reserved != 0) return {};
  // Out of memory is a null analyzer, like every other failure here: the
  // graph's containers report it by throwing, and nothing is thrown past
  // this layer.
  try {
    BlockGraph graph;
    if (!build_block_graph(arch, code, size, address, graph)) return {};
    return SymMgrObjectPtr<IBasicBlockAnalyzer>::adopt(new (std::nothrow)
                                                           BasicBlockAnalyzer(std::move(graph)));
  } catch (const std::bad_alloc&) {
    return {};
  }
}

SymMgrObjectPtr<IBasicBlockAnalyzer> IBasicBlockAnalyzer::createInModule(
    QORIS::IModule* module, const uint8_t* code, uint32_t size, uint64_t address,
    const CodeRange* other_ranges, uint32_t other_range_count) {
  if (module == nullptr || (other_ranges == nullptr && other_range_count != 0)) return {};
  // Out of memory is a null analyzer, as for create.
  try {
    std::vector<CodeRange> ranges(other_ranges, other_ranges + other_range_count);
    // The code being decoded belongs to the function too, so in_function must accept its addresses
    // as well as those of the other parts.
    ranges.push_back({address, address + size});
    ModuleContext context(*module, std::move(ranges));
    BlockGraph graph;
    if (!build_block_graph(module->getArch(), code, size, address, graph, &context)) return {};
    return SymMgrObjectPtr<IBasicBlockAnalyzer>::adopt(new (std::nothrow)
                                                           BasicBlockAnalyzer(std::move(graph)));
  } catch (const std::bad_alloc&) {
    return {};
  }
}

SymMgrObjectPtr<ILoopAnalyzer> ILoopAnalyzer::create(ICFG* graph, ICFGTraversal* traversal) {
  // A null graph, or one of another class, comes out of the cast as null.
  auto* blocks = dynamic_cast<BasicBlockAnalyzer*>(graph);
  // Both views must be of one analyzer of this layer.
  if (blocks == nullptr || static_cast<ICFGTraversal*>(blocks) != traversal) return {};
  // Out of memory is a null analyzer, as above.
  try {
    // The new analyzer takes its own reference to the blocks, so the caller may drop theirs.
    return SymMgrObjectPtr<ILoopAnalyzer>::adopt(new (std::nothrow) LoopAnalyzer(retain(blocks)));
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace DUNEL
