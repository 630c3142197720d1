// The `objects` command: the data objects of a run, or of one block, ranked
// by their accesses, with where each was allocated or declared and the
// blocks that touch it most, as aligned text, CSV or JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/block.h"
#include "model/command_options.h"
#include "model/result_records.h"

namespace zemlo {

// A block that touches an object, and how much.
struct ObjectBlock {
  const Block* block = nullptr;
  uint64_t accesses = 0;
  uint64_t reads = 0;
  uint64_t writes = 0;
};

// One object of the ranking.
struct RankedObject {
  const DataObject* object = nullptr;
  ObjectCount count;                // its accesses where the ranking counts
  std::vector<ObjectBlock> blocks;  // the blocks that touch it most, most first
};

struct ObjectRanking {
  const Block* block = nullptr;  // the block ranked; null for the whole run
  uint64_t accesses = 0;         // of every object ranked
  uint64_t objects_left_out = 0;
  std::vector<RankedObject> objects;  // most accesses first
};

// How many blocks each ranked object names.
constexpr size_t kBlocksPerObject = 3;

// The objects of `block`'s counts, or with no block those of the run: the
// root's counts, or where the root has none, those of the outermost blocks
// that have some, added up; every object of the run is ranked then, those
// no block counts last. The blocks named are those below the block (or the
// root) that touch the object most.
ObjectRanking rank_objects(const Block& root, const RunRecords& records, const Block* block);

std::string format_objects(const ObjectRanking& ranking, const RunRecords& records,
                           const std::string& path, OutputForm form);

// zemloclient objects <result file> [<block id>] [--csv|--json]
int run_objects(const std::vector<std::string>& words);

}  // namespace zemlo
