// The loops of a block graph, nested by containment.
#pragma once

#include <cstdint>
#include <vector>

#include "cfg/block_graph.h"

namespace zemlo {

constexpr uint32_t kNoLoop = ~uint32_t{0};

struct Loop {
  uint32_t head = 0;          // block index
  uint32_t parent = kNoLoop;  // the loop it lies directly in
  uint32_t depth = 0;         // 0 for an outermost loop
  // The loops nested in this one, at any depth, are those numbered from this
  // loop's own number + 1 up to, not including, `end`.
  uint32_t end = 0;
};

struct LoopForest {
  // Depth first: each loop directly before the loops nested in it, loops at
  // one level in ascending order of their heads (that is, of addresses).
  std::vector<Loop> loops;
  // Per block, the innermost loop that holds it, or kNoLoop. A loop holds
  // its own blocks and those of the loops nested in it.
  std::vector<uint32_t> innermost;

  // Whether loop `inner` is `outer` or lies in it.
  bool holds(uint32_t outer, uint32_t inner) const {
    return outer <= inner && inner < loops[outer].end;
  }
};

// A loop is a strongly connected set of blocks. Its head is the block through
// which it is entered; when it can be entered at several blocks (a jump into
// its middle) the head is the entry with the lowest address, and the loop is
// still one loop. The loops inside are the cycles that remain once the head is
// taken away. On graphs where every loop has a single entry this gives exactly
// the natural loops (back edges to a dominating head) merged by head.
//
// Time and memory grow with the graph, not with the graph times the depth of
// nesting, except inside cycles entered at several blocks.
LoopForest find_loops(const BlockGraph& graph);

}  // namespace zemlo
