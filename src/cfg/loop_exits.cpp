#include "cfg/loop_exits.h"

#include <algorithm>
#include <utility>

namespace zemlo {

namespace {

// Which loops hold an address: the innermost loops of the blocks whose code
// covers it. Usually one block does, or none (code outside the analysed
// range); code that decodes two ways can make blocks overlap.
class AddressLoops {
 public:
  AddressLoops(const BlockGraph& graph, const LoopForest& forest)
      : graph_(graph), forest_(forest), furthest_end_(graph.blocks.size()) {
    uint32_t furthest = 0;
    for (size_t i = 0; i < graph.blocks.size(); ++i) {
      furthest = std::max(furthest, graph.blocks[i].end);
      furthest_end_[i] = furthest;
    }
  }

  // Whether `loop` holds `address`.
  bool holds(uint32_t loop, uint64_t address) const {
    const uint64_t offset = address - graph_.address;
    if (offset >= graph_.size) return false;
    const std::vector<BasicBlock>& blocks = graph_.blocks;
    // The blocks that begin at or before the address, nearest first; none
    // further back reaches it once their furthest end lies at or before it.
    auto after =
        std::upper_bound(blocks.begin(), blocks.end(), offset,
                         [](uint64_t o, const BasicBlock& block) { return o < block.begin; });
    for (size_t i = after - blocks.begin(); i-- > 0 && furthest_end_[i] > offset;) {
      const uint32_t inner = forest_.innermost[i];
      if (blocks[i].end > offset && inner != kNoLoop && forest_.holds(loop, inner)) return true;
    }
    return false;
  }

 private:
  const BlockGraph& graph_;
  const LoopForest& forest_;
  std::vector<uint32_t> furthest_end_;  // the furthest end of blocks [0, i]
};

// A back edge goes from a block of a loop to that loop's head; a block
// heads at most one loop, so each edge is looked at once.
void add_latches(const BlockGraph& graph, const LoopForest& forest,
                 std::vector<LoopEntry>& entries) {
  std::vector<uint32_t> heading(graph.blocks.size(), kNoLoop);  // block -> the loop it heads
  for (uint32_t i = 0; i < forest.loops.size(); ++i) heading[forest.loops[i].head] = i;
  for (uint32_t b = 0; b < graph.blocks.size(); ++b) {
    const uint32_t inner = forest.innermost[b];
    if (inner == kNoLoop) continue;
    for (uint32_t slot = 0; slot < graph.successor_count(b); ++slot) {
      const uint32_t to = graph.successor(b, slot);
      if (to == kNoBlock || heading[to] == kNoLoop || !forest.holds(heading[to], inner)) continue;
      std::vector<uint64_t>& latches = entries[heading[to]].latches;
      const uint64_t at = graph.address + graph.blocks[b].last;
      if (latches.empty() || latches.back() != at) latches.push_back(at);
    }
  }
  // Blocks come in ascending order; only overlapping ones (code that decodes
  // two ways) can break it.
  for (LoopEntry& entry : entries) {
    if (std::is_sorted(entry.latches.begin(), entry.latches.end())) continue;
    std::sort(entry.latches.begin(), entry.latches.end());
    entry.latches.erase(std::unique(entry.latches.begin(), entry.latches.end()),
                        entry.latches.end());
  }
}

}  // namespace

std::vector<LoopEntry> loop_entries(const BlockGraph& graph, const LoopForest& forest) {
  const AddressLoops address_loops(graph, forest);
  // Every edge leaves the loops that hold its block, from the innermost out,
  // until one holds its target too (and so do all around that one). Walking
  // only those loops keeps the work to what is written, however deep loops
  // nest.
  std::vector<std::pair<uint32_t, uint64_t>> exits;  // loop, address
  auto leave = [&](uint32_t innermost, uint64_t target, bool is_jump) {
    for (uint32_t loop = innermost; loop != kNoLoop; loop = forest.loops[loop].parent) {
      if (address_loops.holds(loop, target)) return;
      // A jump back to the head continues the loop.
      const uint64_t head = graph.address + graph.blocks[forest.loops[loop].head].begin;
      if (!is_jump || target != head) exits.push_back({loop, target});
    }
  };
  for (uint32_t b = 0; b < graph.blocks.size(); ++b) {
    const uint32_t loop = forest.innermost[b];
    if (loop == kNoLoop) continue;
    const BasicBlock& block = graph.blocks[b];
    if (block.has_branch_target) leave(loop, block.branch_target, true);
    if (block.falls_through) leave(loop, graph.address + block.last + block.last_size, false);
    for (uint32_t i = 0; i < block.table_count; ++i) {
      leave(loop, graph.table_targets[block.table_first + i], true);
    }
  }
  std::sort(exits.begin(), exits.end());
  exits.erase(std::unique(exits.begin(), exits.end()), exits.end());

  std::vector<LoopEntry> entries(forest.loops.size());
  for (size_t i = 0; i < forest.loops.size(); ++i) {
    entries[i].head = graph.address + graph.blocks[forest.loops[i].head].begin;
  }
  for (const auto& [loop, address] : exits) entries[loop].exits.push_back(address);
  add_latches(graph, forest, entries);
  return entries;
}

}  // namespace zemlo
