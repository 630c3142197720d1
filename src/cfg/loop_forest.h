// The loops of a block graph, nested by containment.
#pragma once

#include <cstdint>
#include <vector>

#include "cfg/block_graph.h"

namespace zemlo {

struct Loop {
  uint32_t head = 0;             // block index
  std::vector<uint32_t> blocks;  // ascending block indices, nested loops included
  std::vector<uint32_t> nested;  // loops directly inside, ascending by head
};

struct LoopForest {
  std::vector<Loop> loops;
  std::vector<uint32_t> outermost;  // ascending by head
};

// A loop is a strongly connected set of blocks. Its head is the block through
// which it is entered; when it can be entered at several blocks (a jump into
// its middle) the head is the entry with the lowest address, and the loop is
// still one loop. The loops inside are the cycles that remain once the head is
// taken away. On graphs where every loop has a single entry this gives exactly
// the natural loops (back edges to a dominating head) merged by head.
LoopForest find_loops(const BlockGraph& graph);

}  // namespace zemlo
