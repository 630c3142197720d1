#include "images/plothmap.h"

#include <iostream>
#include <utility>
#include <vector>

#include "images/hit_map_image.h"
#include "model/result_loader.h"

namespace zemlo {

namespace {

const HitMap* map_of_size(const Block& block, uint32_t addr_size) {
  for (const auto& map : block.maps()) {
    if (map->addr_size() == addr_size) return map.get();
  }
  return nullptr;
}

}  // namespace

const HitMap* find_hit_map(const Block& root, uint64_t block_id, int32_t addr_size) {
  const uint32_t wanted_size = static_cast<uint32_t>(addr_size);
  // Each entry is a block being searched and the index of its next child.
  // Popping an entry means its search found nothing, and its parent goes on
  // with its next child.
  std::vector<std::pair<const Block*, size_t>> searching;
  searching.emplace_back(&root, 0);
  while (!searching.empty()) {
    auto& [block, next_child] = searching.back();
    if (next_child == block->children().size()) {
      searching.pop_back();
      continue;
    }
    const Block& child = *block->children()[next_child++];
    if (child.id() == block_id) {
      // The first block with the id decides for all its later siblings.
      if (const HitMap* map = map_of_size(child, wanted_size)) return map;
      searching.pop_back();
      continue;
    }
    searching.emplace_back(&child, 0);
  }
  return nullptr;
}

int run_plothmap(const std::string& result_file, uint64_t block_id, int32_t addr_size,
                 const std::string& output_file) {
  Block root;
  if (!load_result_file(root, result_file)) {
    std::cerr << "Failed to load file: " << result_file << "\n";
    return 1;
  }
  const HitMap* map = find_hit_map(root, block_id, addr_size);
  if (map == nullptr) {
    std::cerr << "Failed to find specified memory hit map.\n";
    return 2;
  }
  // A picture without pixels is not a valid PNG: nothing to write.
  if (map->side() == 0) return 0;

  init_image_handlers();
  const bool saved = save_png(draw_hit_map(*map, Orientation::TopDown, false), output_file);
  release_image_handlers();
  if (!saved) {
    std::cerr << "Failed to save picture: " << output_file << "\n";
    return 1;
  }
  return 0;
}

}  // namespace zemlo
