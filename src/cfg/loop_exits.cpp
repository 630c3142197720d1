#include "cfg/loop_exits.h"

#include <algorithm>
#include <utility>

namespace zemlo {

namespace {

// The code a loop's blocks cover, as merged [begin, end) offset ranges in
// ascending order, so that asking whether an address lies in the loop is one
// binary search.
class LoopCode {
 public:
  LoopCode(const BlockGraph& graph, const Loop& loop) : address_(graph.address) {
    for (uint32_t index : loop.blocks) {
      const BasicBlock& block = graph.blocks[index];
      // Blocks come in ascending order of their beginnings; code that decodes
      // two ways can make them overlap.
      if (!ranges_.empty() && block.begin <= ranges_.back().second) {
        ranges_.back().second = std::max(ranges_.back().second, block.end);
      } else {
        ranges_.push_back({block.begin, block.end});
      }
    }
  }

  bool contains(uint64_t address) const {
    const uint64_t offset = address - address_;
    auto after = std::upper_bound(
        ranges_.begin(), ranges_.end(), offset,
        [](uint64_t o, const std::pair<uint32_t, uint32_t>& range) { return o < range.first; });
    return after != ranges_.begin() && offset < std::prev(after)->second;
  }

 private:
  uint64_t address_;
  std::vector<std::pair<uint32_t, uint32_t>> ranges_;
};

LoopEntry loop_entry(const BlockGraph& graph, const Loop& loop) {
  LoopEntry entry;
  entry.head = graph.address + graph.blocks[loop.head].begin;
  std::vector<uint64_t>& exits = entry.exits;
  const LoopCode code(graph, loop);
  for (uint32_t index : loop.blocks) {
    const BasicBlock& block = graph.blocks[index];
    // A jump back to the head continues the loop even where the head is not
    // counted as inside.
    if (block.has_branch_target && !code.contains(block.branch_target) &&
        block.branch_target != entry.head) {
      exits.push_back(block.branch_target);
    }
    if (block.falls_through) {
      const uint64_t fall_through = graph.address + block.last + block.last_size;
      if (!code.contains(fall_through)) exits.push_back(fall_through);
    }
    // Further exits.
    for (uint32_t i = 0; i < block.table_count; ++i) {
      const uint64_t target = graph.table_targets[block.table_first + i];
      if (!code.contains(target) && target != entry.head) exits.push_back(target);
    }
  }
  std::sort(exits.begin(), exits.end());
  exits.erase(std::unique(exits.begin(), exits.end()), exits.end());
  return entry;
}

}  // namespace

std::vector<LoopEntry> loop_entries(const BlockGraph& graph, const LoopForest& forest) {
  std::vector<LoopEntry> entries;
  // Loops can nest as deep as the code allows, so the nesting is walked with
  // an explicit stack rather than by recursion. Each level holds the loops
  // still to visit, last first.
  std::vector<uint32_t> pending(forest.outermost.rbegin(), forest.outermost.rend());
  while (!pending.empty()) {
    const Loop& loop = forest.loops[pending.back()];
    pending.pop_back();
    entries.push_back(loop_entry(graph, loop));
    pending.insert(pending.end(), loop.nested.rbegin(), loop.nested.rend());
  }
  return entries;
}

}  // namespace zemlo
