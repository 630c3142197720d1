// The basic blocks of a piece of machine code and the edges between them.
#pragma once

#include <cstdint>
#include <vector>

#include "cfg/arch.h"

namespace zemlo {

constexpr uint32_t kNoBlock = ~uint32_t{0};

// Offsets are relative to the start of the code; addresses are offsets plus
// BlockGraph::address.
struct BasicBlock {
  uint32_t begin = 0;  // offset of the first instruction
  uint32_t end = 0;    // offset just past the last instruction
  uint32_t last = 0;   // offset of the last instruction
  uint8_t last_size = 0;
  // Execution can go on at `end` (a conditional jump not taken, or a block cut
  // before a branch target or at the end of the code).
  bool falls_through = false;
  // The last instruction is a return.
  bool returns = false;
  // The block ends in a direct jump, conditional or not, to `branch_target`.
  bool has_branch_target = false;
  uint64_t branch_target = 0;
  // Indices of the successor blocks inside the code, kNoBlock when unused.
  uint32_t successors[2] = {kNoBlock, kNoBlock};
  // The block ends in a jump through a table whose targets are known: they
  // are BlockGraph::table_targets[table_first .. table_first + table_count).
  uint32_t table_first = 0;
  uint32_t table_count = 0;
};

struct BlockGraph {
  uint64_t address = 0;
  uint32_t size = 0;
  // Ascending by `begin`; block 0 begins at offset 0 and is the entry.
  std::vector<BasicBlock> blocks;
  // The targets of the blocks' jump tables, ascending per block, and the
  // blocks they begin (kNoBlock for a target outside the code).
  std::vector<uint64_t> table_targets;
  std::vector<uint32_t> table_successors;

  // Successors by slot: the two of the block, then its table's; kNoBlock
  // for an unused slot.
  uint32_t successor_count(uint32_t block) const { return 2 + blocks[block].table_count; }
  uint32_t successor(uint32_t block, uint32_t slot) const {
    return slot < 2 ? blocks[block].successors[slot]
                    : table_successors[blocks[block].table_first + slot - 2];
  }
};

class CodeContext;

// Follows the code from its first byte through every direct jump that stays
// inside it. With a `context`, a call to a function that never returns ends
// its block, and the targets of jumps through switch tables are
// followed. False when there is no code. Reads nothing outside
// code[0..size).
bool build_block_graph(Arch arch, const uint8_t* code, uint32_t size, uint64_t address,
                       BlockGraph& graph, const CodeContext* context = nullptr);

}  // namespace zemlo
