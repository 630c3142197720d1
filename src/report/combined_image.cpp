#include "report/combined_image.h"

#include <algorithm>
#include <climits>
#include <string>

#include "images/hit_map_image.h"
#include "model/block_walk.h"
#include "report/image_names.h"

namespace zemlo {

namespace {

void add_hit_map(const HitMap& map, std::span<const uint64_t> cells, CombinedGrid& grid) {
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
      const uint64_t value = cells[i * side + j];
      if (value == 0) continue;
      for (uint64_t row = first_row; row < first_row + factor && row < height; ++row) {
        const uint64_t position = i + width * row;
        if (position >= size) break;
        counters[position] += value;
      }
    }
  }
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

  // The counters of all the block's maps, read again from the result file
  // when the maps do not hold them.
  const std::vector<LoadedCells> cells = load_all_cells(maps);
  for (const LoadedCells& loaded : cells) {
    if (!loaded.ok()) return CombineResult::Unreadable;
  }
  grid.width = width;
  grid.height = height;
  grid.counters.reset(static_cast<uint64_t*>(std::calloc(grid.size(), sizeof(uint64_t))));
  if (!grid.counters) return CombineResult::OutOfMemory;
  for (size_t i = 0; i < maps.size(); ++i) add_hit_map(*maps[i], cells[i].cells(), grid);
  return CombineResult::Done;
}

namespace {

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

// What making the combined picture of `block` comes to; runs on a worker.
PictureOutcome make_combined_picture(const Block& block, const std::string& path,
                                     uint64_t max_counters) {
  const std::string skipped =
      "Skipped the combined picture of block " + std::to_string(block.id()) + ": ";
  CombinedGrid grid;
  switch (combine_hit_maps(block, max_counters, grid)) {
    case CombineResult::Done:
      break;
    case CombineResult::NoMaps:
    case CombineResult::Empty:
      return {};
    case CombineResult::TooLarge:
      return {false,
              skipped + "it would have more than " + std::to_string(max_counters) + " pixels"};
    case CombineResult::OutOfMemory:
      return {false, skipped + "out of memory"};
    case CombineResult::Unreadable:
      return {true, {}};
  }
  wxImage image;
  if (!draw_combined_grid(grid, image)) return {false, skipped + "out of memory"};
  grid.counters.reset();
  return {!save_png(image, path), {}};
}

// Counters of the combined grid of `block`, without making it: W × W × G,
// or 0 when it would be above `max_counters` (it is then never made).
uint64_t combined_counters(const Block& block, uint64_t max_counters) {
  uint32_t width = UINT32_MAX;
  uint32_t largest_addr_size = 0;
  for (const auto& map : block.maps()) {
    width = std::min(width, map->side());
    largest_addr_size = std::max(largest_addr_size, map->addr_size());
  }
  const uint64_t height = uint64_t{width} * largest_addr_size;
  if (height == 0 || width > max_counters / height) return 0;
  return width * height;
}

// The block's own counters, read again while its picture is made.
uint64_t block_cell_bytes(const Block& block) {
  uint64_t bytes = 0;
  for (const auto& map : block.maps()) bytes += uint64_t{map->side()} * map->side() * 8;
  return bytes;
}

}  // namespace

void add_combined_picture_jobs(const Block& block, const std::filesystem::path& hmaps_dir,
                               uint64_t max_counters, std::vector<PictureJob>& jobs) {
  for_each_block_depth_first(block, [&](const Block& current) {
    if (current.maps().empty()) return;
    PictureJob job;
    job.path = (hmaps_dir / combined_image_name(current.id())).string();
    // The counters, then the picture (3 bytes a pixel) while the counters
    // are still held.
    job.memory = combined_counters(current, max_counters) * (sizeof(uint64_t) + 3) +
                 block_cell_bytes(current);
    job.combined = true;
    job.run = [block = &current, path = job.path, max_counters] {
      return make_combined_picture(*block, path, max_counters);
    };
    jobs.push_back(std::move(job));
  });
}

void write_combined_images(const Block& block, const std::filesystem::path& hmaps_dir,
                           ReportLog& log, uint64_t max_counters) {
  std::vector<PictureJob> jobs;
  add_combined_picture_jobs(block, hmaps_dir, max_counters, jobs);
  run_picture_jobs(jobs, log);
}

}  // namespace zemlo
