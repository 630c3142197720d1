/*
 * Builds picture file names from numbers alone, so equal arguments give equal names and nothing
 * needs escaping.
 */
#include "pagedata/image_names.h"

namespace zemlo {

std::string map_image_name(uint64_t block_id, uint32_t addr_size) {
  return "block-" + std::to_string(block_id) + "_addr-" + std::to_string(addr_size) + ".png";
}

std::string combined_image_name(uint64_t block_id) {
  return "block-" + std::to_string(block_id) + "_combined.png";
}

}  // namespace zemlo
