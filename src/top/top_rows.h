// The figures of the `top` command: which blocks made the most memory
// accesses, and what each of them did, worked out from the block tree and
// the records the result file holds about the run and its blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "model/block.h"
#include "model/result_records.h"

namespace zemlo {

// What `top` shows of one block beyond what the block and its figures
// (Block::figures()) hold; a figure the file does not give is empty.
struct TopRow {
  const Block* block = nullptr;
  uint64_t rank = 0;      // 1 for the block with the most accesses; 0 for the root
  uint64_t accesses = 0;  // the sum of the hits of its maps (one map per access width)
  // Shares of the run, the root's accesses and instructions, in percent.
  std::optional<double> access_share;
  std::optional<double> instruction_share;
  // Only where the file says that counts include those of nested blocks:
  // the block's own, its children's taken off.
  std::optional<uint64_t> own_accesses;
  std::optional<double> own_access_share;
  std::optional<uint64_t> own_instructions;
  std::optional<double> own_instruction_share;
  std::optional<double> accesses_per_instance;
  std::optional<double> instructions_per_instance;
  std::optional<uint64_t> working_set_bytes;  // touched lines × 64
  std::optional<double> accesses_per_line;    // how often a touched line was used again
};

struct TopTable {
  bool inclusive = false;    // the run record says inclusive=1
  uint64_t blocks = 0;       // blocks below the root
  TopRow run;                // the root: the whole run where counts are inclusive
  std::vector<TopRow> rows;  // up to `count` blocks below the root, most accesses first
  // The run's records where the file names data objects (zobj), whose
  // blocks' objects are shown then; null otherwise.
  const RunRecords* objects = nullptr;
};

// The `count` blocks below `root` with the most accesses (ties in depth-first
// order), with the figures of each and of the root.
TopTable top_table(const Block& root, const RunRecords& records, size_t count);

// The sum of the hits of `block`'s maps, wrapping as hits do.
uint64_t block_accesses(const Block& block);

}  // namespace zemlo
