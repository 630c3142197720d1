#include "images/plothmap.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "files/output_place.h"
#include "images/hit_map_image.h"
#include "model/result_file.h"

namespace zemlo {

namespace {

std::string address_sizes(const Block& block) {
  std::string sizes;
  for (const auto& map : block.maps()) {
    sizes += (sizes.empty() ? "" : ", ") + std::to_string(map->addr_size());
  }
  return sizes;
}

// What the tree has instead of the wanted map: the address sizes of the blocks
// with that id, or else the first few blocks with hit maps.
std::string what_the_file_has(const Block& root, uint64_t block_id, int32_t addr_size) {
  std::vector<const Block*> blocks;  // below the root, depth first
  std::vector<const Block*> pending;
  for (auto it = root.children().rbegin(); it != root.children().rend(); ++it) {
    pending.push_back(it->get());
  }
  while (!pending.empty()) {
    const Block* block = pending.back();
    pending.pop_back();
    blocks.push_back(block);
    for (auto it = block->children().rbegin(); it != block->children().rend(); ++it) {
      pending.push_back(it->get());
    }
  }
  std::string text;
  for (const Block* block : blocks) {
    if (block->id() != block_id) continue;
    const std::string sizes = address_sizes(*block);
    text += "zemloclient: block " + std::to_string(block_id) +
            (sizes.empty() ? " has no hit maps"
                           : " has hit maps of address size " + sizes + ", not " +
                                 std::to_string(static_cast<uint32_t>(addr_size))) +
            "\n";
  }
  if (!text.empty()) return text;
  constexpr size_t kShown = 5;
  std::string listed;
  size_t with_maps = 0;
  for (const Block* block : blocks) {
    if (block->maps().empty()) continue;
    if (++with_maps <= kShown) {
      listed += (listed.empty() ? "" : "; ") + std::to_string(block->id()) + " (address size " +
                address_sizes(*block) + ")";
    }
  }
  text = "zemloclient: no block below the root has id " + std::to_string(block_id);
  if (with_maps == 0) return text + "; no block of the file has hit maps\n";
  text += "; blocks with hit maps: " + listed;
  if (with_maps > kShown) text += " and " + std::to_string(with_maps - kShown) + " more";
  return text + " (zemloclient summary lists them all)\n";
}

}  // namespace

FoundHitMap find_hit_map_in(const Block& root, uint64_t block_id, int32_t addr_size) {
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
      const auto& maps = child.maps();
      for (size_t index = 0; index < maps.size(); ++index) {
        if (maps[index]->addr_size() == wanted_size) return {&child, index};
      }
      searching.pop_back();
      continue;
    }
    searching.emplace_back(&child, 0);
  }
  return {};
}

const HitMap* find_hit_map(const Block& root, uint64_t block_id, int32_t addr_size) {
  const FoundHitMap found = find_hit_map_in(root, block_id, addr_size);
  return found.block ? found.block->maps()[found.index].get() : nullptr;
}

int run_plothmap(const std::string& result_file, uint64_t block_id, int32_t addr_size,
                 const std::string& output_file) {
  const ResultFile file = ResultFile::open(result_file);
  if (!loaded_or_reported(file, std::cerr)) return 1;
  print_load_notes(file.notes(), result_file, std::cerr);
  const FoundHitMap found = find_hit_map_in(file.root(), block_id, addr_size);
  if (!found.block) {
    std::cerr << "Failed to find specified memory hit map.\n";
    std::cerr << what_the_file_has(file.root(), block_id, addr_size);
    return 2;
  }
  // A FIFO, a socket or a device (or a link to one) is never written.
  if (const std::string refusal = files::special_output_refusal(output_file, files::Links::Follow);
      !refusal.empty()) {
    std::cerr << "Failed to save picture: " << output_file << "\n";
    std::cerr << "zemloclient: " << refusal << "; nothing was written\n";
    return 1;
  }
  const HitMap& map = *found.block->maps()[found.index];
  // A picture without pixels is not a valid PNG: nothing to write.
  if (map.side() == 0) return 0;

  init_image_handlers();
  // A file changed since it was loaded gives no counters, and no picture.
  wxImage image;
  file.with_maps(*found.block, [&](std::span<const MapCounters* const> counters) {
    if (counters[found.index])
      image = draw_hit_map(map, *counters[found.index], Orientation::TopDown, false);
  });
  // When the file cannot be written, errno holds the system's reason from
  // the call that failed; it stays 0 when the picture itself cannot be made.
  errno = 0;
  const bool saved = save_png(image, output_file);
  const int error = errno;
  image.Destroy();
  release_image_handlers();
  if (!saved) {
    std::cerr << "Failed to save picture: " << output_file << "\n";
    if (error != 0)
      std::cerr << "zemloclient: " << output_file << ": " << std::strerror(error) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace zemlo
