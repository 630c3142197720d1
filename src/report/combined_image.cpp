#include "report/combined_image.h"

#include <algorithm>
#include <climits>
#include <string>

#include "images/hit_map_image.h"
#include "model/block_walk.h"
#include "report/image_names.h"

namespace zemlo {

namespace {

void add_hit_map(const HitMap& map, CombinedGrid& grid) {
  const unsigned shift = map.scale_shift() % 32;
  if (shift == 31) return;
  const uint64_t factor = uint64_t{1} << shift;
  const uint64_t width = grid.width;
  const uint64_t height = grid.height;
  const uint64_t size = grid.size();
  uint64_t* counters = grid.counters.get();
  const uint32_t side = map.side();
  // For a fixed i the flat position only grows with j and k, so the first
  // position past the grid ends that i. Testing the row first keeps W × row
  // from overflowing.
  for (uint64_t i = 0; i < side && i < size; ++i) {
    for (uint64_t j = 0; j < side; ++j) {
      const uint64_t first_row = factor * j;
      if (first_row >= height || i + width * first_row >= size) break;
      const uint64_t value = map.cell(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
      if (value == 0) continue;
      for (uint64_t row = first_row; row < first_row + factor && row < height; ++row) {
        const uint64_t position = i + width * row;
        if (position >= size) break;
        counters[position] += value;
      }
    }
  }
}

// Draws `grid` into `image` (W × H pixels). False when the picture cannot be
// allocated.
bool draw_combined_grid(const CombinedGrid& grid, wxImage& image) {
  const uint64_t width = grid.width;
  const uint64_t height = grid.height;
  if (!image.Create(static_cast<int>(width), static_cast<int>(height), true)) return false;
  image.SetMask(true);
  image.SetMaskColour(0, 0, 0);
  const uint64_t* counters = grid.counters.get();
  const uint64_t max = *std::max_element(counters, counters + grid.size());
  if (max == 0) return true;
  unsigned char* pixels = image.GetData();
  for (uint64_t row = 0; row < height; ++row) {
    unsigned char* line = pixels + (height - 1 - row) * width * 3;
    for (uint64_t x = 0; x < width; ++x) {
      const uint64_t value = counters[x + width * row];
      if (value == 0) continue;
      const Rgb colour = hit_colour(value, max);
      line[x * 3] = colour.red;
      line[x * 3 + 1] = colour.green;
      line[x * 3 + 2] = colour.blue;
    }
  }
  return true;
}

}  // namespace

CombineResult combine_hit_maps(const Block& block, uint64_t max_counters, CombinedGrid& grid) {
  const auto& maps = block.maps();
  if (maps.empty()) return CombineResult::NoMaps;
  uint32_t width = UINT32_MAX;
  uint32_t largest_addr_size = 0;
  for (const auto& map : maps) {
    width = std::min(width, map->side());
    largest_addr_size = std::max(largest_addr_size, map->addr_size());
  }
  // Both factors are below 2^32, so H fits; W × H is checked before it is formed.
  const uint64_t height = uint64_t{width} * largest_addr_size;
  if (height == 0) return CombineResult::Empty;
  if (width > max_counters / height || height > INT_MAX) return CombineResult::TooLarge;

  grid.width = width;
  grid.height = height;
  grid.counters.reset(static_cast<uint64_t*>(std::calloc(grid.size(), sizeof(uint64_t))));
  if (!grid.counters) return CombineResult::OutOfMemory;
  for (const auto& map : maps) add_hit_map(*map, grid);
  return CombineResult::Done;
}

void write_combined_images(const Block& block, const velkut::path_t& hmaps_dir, ReportLog& log,
                           uint64_t max_counters) {
  for_each_block_depth_first(block, [&](const Block& current) {
    const std::string skipped =
        "Skipped the combined picture of block " + std::to_string(current.id()) + ": ";
    CombinedGrid grid;
    switch (combine_hit_maps(current, max_counters, grid)) {
      case CombineResult::Done:
        break;
      case CombineResult::NoMaps:
      case CombineResult::Empty:
        return;
      case CombineResult::TooLarge:
        log.warn(skipped + "it would have more than " + std::to_string(max_counters) + " pixels");
        return;
      case CombineResult::OutOfMemory:
        log.warn(skipped + "out of memory");
        return;
    }
    wxImage image;
    if (!draw_combined_grid(grid, image)) {
      log.warn(skipped + "out of memory");
      return;
    }
    grid.counters.reset();
    const std::string path =
        velkut::join(hmaps_dir, combined_image_name(current.id())).as_string(true);
    if (!save_png(image, path)) log.failed_to_save_picture(path);
  });
}

}  // namespace zemlo
