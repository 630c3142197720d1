// Where each loop of a piece of code begins and where execution leaves it.
#pragma once

#include <cstdint>
#include <vector>

#include "cfg/block_graph.h"
#include "cfg/loop_forest.h"

namespace zemlo {

// One loop found: where it begins and where execution leaves it.
struct LoopEntry {
  uint64_t head = 0;
  std::vector<uint64_t> exits;  // ascending, each address once
  // The last instructions of the blocks that go back to the head (the loop's
  // latches: where a compiler puts the loop's condition once it has rotated
  // the loop), ascending, each once.
  std::vector<uint64_t> latches;
};

// The loops of `forest`, in its order: each loop directly before the loops
// nested in it. A loop's exits are the targets of the edges that leave it,
// the addresses its blocks (those of nested loops included) lead to outside
// it:
//   - the target of a block's direct jump, unless it lies in the loop or is
//     the loop's head;
//   - the address after a block's last instruction when execution can fall
//     through there, unless it lies in the loop;
//   - further exits: the targets of its jump tables that lie outside it,
//     unless one is the loop's head.
// A return inside a loop's body is thus left where its return path begins:
// the block that ends in the return lies outside the loop, as every block
// does that cannot lead back to it. A loop's latches are its blocks (those of
// nested loops included) with an edge to its head.
std::vector<LoopEntry> loop_entries(const BlockGraph& graph, const LoopForest& forest);

}  // namespace zemlo
