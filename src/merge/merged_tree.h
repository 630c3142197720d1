// The tree that merge writes: the union of its inputs' trees, blocks
// matched as diff matches them (block_matching.h), each block holding what
// its inputs' blocks add up to. Inputs are added one at a time, in the
// order given, and each is matched against the tree of those before it, so
// memory holds this tree and one input's tree without its counters; a
// block's counters are read from its input, one record at a time, and added
// into the block's maps (hit_table.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compare/block_identity.h"
#include "merge/figures_sum.h"
#include "merge/hit_table.h"
#include "merge/merged_objects.h"
#include "model/block.h"
#include "model/result_file.h"

namespace zemlo {

// One map of a merged block: the inputs' maps of one address size.
struct MergedMap {
  uint32_t addr_size = 0;
  uint8_t scale_shift = 0;          // the largest of the inputs'
  std::unique_ptr<HitTable> table;  // null while the block's side is 0
};

struct MergedBlock {
  MergedBlock() = default;
  MergedBlock(const MergedBlock&) = delete;
  MergedBlock& operator=(const MergedBlock&) = delete;
  // Trees can be a million levels deep: no recursion.
  ~MergedBlock();

  BlockIdentity identity;  // of the first input's block
  uint64_t inputs = 0;     // blocks added into it
  int32_t type = Site;
  std::string name;
  uint64_t instances = 0;
  uint64_t instructions = 0;
  // The first input's callstack that has entries, its module numbers those
  // of the merged file.
  std::vector<CallstackEntry> callstack;
  std::vector<RecordField> place;  // the first input's zloc, without its block field
  FiguresSum figures;
  uint32_t side = 0;            // of every table: the inputs' largest, as a power of two
  std::vector<MergedMap> maps;  // by address size, ascending
  MergedBlockObjects objects;   // its accesses by data object
  std::vector<std::unique_ptr<MergedBlock>> children;
};

// What adding one input came to.
struct InputOutcome {
  bool counters_read = true;       // false: the file changed while it was read
  uint64_t maps_left_out = 0;      // not laid out by address (HitTable::add_map)
  bool nothing_in_common = false;  // blocks below the root, none matching those before
  // Loops paired by nest position, their line not the one before: how
  // many, and the first few as "<input's name> -> <merged block's name>".
  uint64_t moved_loops = 0;
  std::vector<std::string> moved_examples;
};

// The kinds of sums of a merge that went past 2^64 - 1 and stopped there.
struct SaturatedSums {
  bool cells = false;    // hit map counters
  bool counts = false;   // instances and instructions
  bool figures = false;  // the block figures (loads, stores, ...)
  bool any() const { return cells || counts || figures; }
};

class MergedTree {
 public:
  MergedTree();

  // Adds the blocks of `file` to the tree; with `subtree_name`, the root's
  // figures go to the root and the whole input, its root renamed, becomes
  // a new child of the root (merge --by-input).
  InputOutcome add(const ResultFile& file, const std::string* subtree_name);

  const MergedBlock& root() const { return *root_; }
  // What the sums of the inputs added so far could not hold.
  const SaturatedSums& saturated() const { return saturated_; }
  // The modules that callstacks name: number (from 1) - 1 → path.
  const std::vector<std::string>& modules() const { return modules_; }
  // The frames (zfrm) of the callstacks, by module number and address, as
  // their inputs wrote them, with the merged module number.
  const std::map<std::pair<uint64_t, uint64_t>, std::vector<RecordField>>& frames() const {
    return frames_;
  }
  // The data objects of the inputs, by identity.
  const MergedObjects& objects() const { return objects_; }

 private:
  // What one input's module numbers are in the merged file.
  std::map<uint64_t, uint64_t> map_modules(const RunRecords& records);
  // Adds `block`'s own figures and counters to `into`.
  void add_block(MergedBlock& into, const Block& block, const ResultFile& file,
                 const std::map<uint64_t, uint64_t>& modules, InputOutcome& outcome);
  // Adds `block` and everything below it to `into` and its children;
  // returns how many blocks below `into` matched one already there.
  uint64_t add_subtree(MergedBlock& into, const Block& block, const ResultFile& file,
                       const std::map<uint64_t, uint64_t>& modules, InputOutcome& outcome);

  std::unique_ptr<MergedBlock> root_;
  std::vector<std::string> modules_;
  std::map<std::string, uint64_t> module_numbers_;
  std::map<std::pair<uint64_t, uint64_t>, std::vector<RecordField>> frames_;
  MergedObjects objects_;
  std::map<uint64_t, uint64_t> object_ids_;  // the input's object ids → merged ids
  SaturatedSums saturated_;
};

}  // namespace zemlo
