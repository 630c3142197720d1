// Names of the report's pictures, and the table that hands the per-map names
// from the picture writer to the data.js writer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace zemlo {

// (block id, address size) → file name of that hit map's picture, without the
// folder. Pairs met more than once keep one entry: the name depends only on
// the pair.
using ImageNameTable = std::map<std::pair<uint64_t, uint32_t>, std::string>;

// "block-<id>_addr-<address size>.png"
std::string map_image_name(uint64_t block_id, uint32_t addr_size);
// "block-<id>_combined.png"
std::string combined_image_name(uint64_t block_id);

}  // namespace zemlo
