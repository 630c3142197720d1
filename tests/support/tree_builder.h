// Blocks and hit maps built by hand, for tests that need no result file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/block.h"
#include "model/hit_map.h"

namespace zemlo::testing {

// A side × side hit map; `cells` row by row, all zero when empty.
inline std::unique_ptr<HitMap> make_map(uint32_t side, uint32_t addr_size, uint8_t scale_shift = 0,
                                        std::vector<uint64_t> cells = {}) {
  cells.resize(size_t{side} * side);
  return std::make_unique<HitMap>(std::move(cells), std::vector<uint64_t>(side),
                                  std::vector<uint64_t>(side), addr_size, scale_shift);
}

inline std::unique_ptr<Block> make_block(uint64_t id, int32_t type = Site, std::string name = "",
                                         uint64_t instances = 0, uint64_t instructions = 0) {
  auto block = std::make_unique<Block>();
  block->set_id(id);
  block->set_type(type);
  block->set_name(std::move(name));
  block->set_instances(instances);
  block->set_instructions(instructions);
  return block;
}

}  // namespace zemlo::testing
