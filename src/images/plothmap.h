// The `plothmap` command: draws one hit map of one block as a PNG picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/block.h"
#include "model/hit_map.h"

namespace zemlo {

// Finds the hit map of address size `addr_size` (compared bit for bit) in the
// first block with id `block_id` below `root`, depth first in stored order.
// The root's own id is never compared. A block with the id but without such a
// map ends the search among its siblings; the walk then goes on after its
// parent, so a block with the same id elsewhere can still be found. Null when
// nothing is found.
const HitMap* find_hit_map(const Block& root, uint64_t block_id, int32_t addr_size);

// The same search, giving the block and the position of the map in its maps
// (block null when nothing is found): what a ResultFile reads counters by.
struct FoundHitMap {
  const Block* block = nullptr;
  size_t index = 0;
};
FoundHitMap find_hit_map_in(const Block& root, uint64_t block_id, int32_t addr_size);

// Draws that hit map of the result file into `output_file` as PNG. Returns 0
// on success (a map of side 0 gives no file), 1 when the result file cannot be
// loaded or the picture cannot be saved, 2 when the hit map is not found.
int run_plothmap(const std::string& result_file, uint64_t block_id, int32_t addr_size,
                 const std::string& output_file);

}  // namespace zemlo
