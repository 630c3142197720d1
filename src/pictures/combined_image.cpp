#include "pictures/combined_image.h"

#include <algorithm>
#include <climits>
#include <string>

#include "images/hit_map_image.h"
#include "model/block_walk.h"
#include "pagedata/image_names.h"
#include "pictures/picture_jobs.h"

namespace zemlo {

namespace {

// Adds what `map`, with its counters `cells`, gives the rows [first_row,
// end_row) of a grid `width` wide and `height` high into `band`, which holds
// those rows (row r at (r - first_row) × width). Cell (i, j) goes to the flat
// positions i + W × (u × j + k), k < u, which are column i mod W of the rows
// i / W + u × j + k; positions past the grid are dropped.
void add_to_band(const HitMap& map, std::span<const uint64_t> cells, uint64_t width,
                 uint64_t height, uint64_t first_row, uint64_t end_row, uint64_t* band) {
  const unsigned shift = map.scale_shift() % 32;
  if (shift == 31) return;
  const uint64_t factor = uint64_t{1} << shift;
  const uint64_t side = map.side();
  end_row = std::min(end_row, height);
  for (uint64_t i = 0; i < side; ++i) {
    const uint64_t column = i % width;
    const uint64_t lift = i / width;
    // The rows of cell (i, j) start at lift + u × j, which only grows with i
    // and j: the first start at or past the band's end ends the loop.
    if (lift >= end_row) break;
    const uint64_t first_j = first_row > lift ? (first_row - lift) / factor : 0;
    for (uint64_t j = first_j; j < side; ++j) {
      const uint64_t start = lift + factor * j;
      if (start >= end_row) break;
      const uint64_t value = cells[i * side + j];
      if (value == 0) continue;
      const uint64_t end = std::min(start + factor, end_row);
      for (uint64_t row = std::max(start, first_row); row < end; ++row)
        band[(row - first_row) * width + column] += value;
    }
  }
}

// W and H of the combined grid of `block`; Done, or why there is no grid.
CombineResult combined_size(const Block& block, uint64_t max_counters, uint64_t& width,
                            uint64_t& height) {
  const auto& maps = block.maps();
  if (maps.empty()) return CombineResult::NoMaps;
  uint32_t smallest_side = UINT32_MAX;
  uint32_t largest_addr_size = 0;
  for (const auto& map : maps) {
    smallest_side = std::min(smallest_side, map->side());
    largest_addr_size = std::max(largest_addr_size, map->addr_size());
  }
  // Both factors are below 2^32, so H fits; W × H is checked before it is formed.
  width = smallest_side;
  height = width * largest_addr_size;
  if (height == 0) return CombineResult::Empty;
  if (width > max_counters / height || height > INT_MAX) return CombineResult::TooLarge;
  return CombineResult::Done;
}

// True when every map of the block has its counters.
bool all_there(std::span<const MapCounters* const> counters) {
  return std::all_of(counters.begin(), counters.end(), [](const MapCounters* c) { return c; });
}

}  // namespace

CombineResult combine_hit_maps(const ResultFile& file, const Block& block, uint64_t max_counters,
                               CombinedGrid& grid) {
  uint64_t width = 0, height = 0;
  const CombineResult size = combined_size(block, max_counters, width, height);
  if (size != CombineResult::Done) return size;
  CombineResult result = CombineResult::Unreadable;
  file.with_maps(block, [&](std::span<const MapCounters* const> counters) {
    if (!all_there(counters)) return;
    grid.width = width;
    grid.height = height;
    grid.counters.reset(static_cast<uint64_t*>(std::calloc(grid.size(), sizeof(uint64_t))));
    if (!grid.counters) {
      result = CombineResult::OutOfMemory;
      return;
    }
    const auto& maps = block.maps();
    for (size_t i = 0; i < maps.size(); ++i)
      add_to_band(*maps[i], counters[i]->cells, width, height, 0, height, grid.counters.get());
    result = CombineResult::Done;
  });
  return result;
}

namespace {

// The grid's counters a band of rows at a time, so that a picture of any
// size needs only its pixels and a band of this many counters.
constexpr uint64_t kBandCounters = uint64_t{1} << 13;

// Draws the combined grid of `maps` (W × H, with their `counters`) into
// `image`, bottom-up on a transparent background: one pass over the bands
// finds the largest counter, a second draws them. False when the picture
// cannot be allocated.
bool draw_combined(const std::vector<std::unique_ptr<HitMap>>& maps,
                   std::span<const MapCounters* const> counters, uint64_t width, uint64_t height,
                   wxImage& image) {
  const uint64_t band_rows = std::max<uint64_t>(1, kBandCounters / width);
  std::vector<uint64_t> band;
  try {
    band.resize(band_rows * width);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Adds up rows [first, end) of the grid into `band` and hands each row to
  // `use(row, counters)`.
  auto for_each_row = [&](auto&& use) {
    for (uint64_t first = 0; first < height; first += band_rows) {
      const uint64_t end = std::min(height, first + band_rows);
      std::fill(band.begin(), band.end(), 0);
      for (size_t i = 0; i < maps.size(); ++i)
        add_to_band(*maps[i], counters[i]->cells, width, height, first, end, band.data());
      for (uint64_t row = first; row < end; ++row) use(row, band.data() + (row - first) * width);
    }
  };
  uint64_t max = 0;
  for_each_row([&](uint64_t, const uint64_t* row) {
    max = std::max(max, *std::max_element(row, row + width));
  });

  if (!image.Create(static_cast<int>(width), static_cast<int>(height), true)) return false;
  image.SetMask(true);
  image.SetMaskColour(0, 0, 0);
  if (max == 0) return true;
  unsigned char* pixels = image.GetData();
  for_each_row([&](uint64_t row, const uint64_t* values) {
    unsigned char* line = pixels + (height - 1 - row) * width * 3;
    for (uint64_t x = 0; x < width; ++x) {
      const uint64_t value = values[x];
      if (value == 0) continue;
      const Rgb colour = hit_colour(value, max);
      line[x * 3] = colour.red;
      line[x * 3 + 1] = colour.green;
      line[x * 3 + 2] = colour.blue;
    }
  });
  return true;
}

// What making the combined picture of `block` comes to; runs on a worker.
PictureOutcome make_combined_picture(const ResultFile& file, const Block& block,
                                     const std::string& path, uint64_t max_counters) {
  const std::string skipped =
      "Skipped the combined picture of block " + std::to_string(block.id()) + ": ";
  uint64_t width = 0, height = 0;
  switch (combined_size(block, max_counters, width, height)) {
    case CombineResult::Done:
      break;
    case CombineResult::TooLarge:
      return {false,
              skipped + "it would have more than " + std::to_string(max_counters) + " pixels"};
    default:
      return {};
  }
  // Drawn while the block's record is read; a file changed since it was
  // loaded gives no counters, and no picture.
  bool there = false;
  bool drawn = false;
  wxImage image;
  file.with_maps(block, [&](std::span<const MapCounters* const> counters) {
    there = all_there(counters);
    if (there) drawn = draw_combined(block.maps(), counters, width, height, image);
  });
  if (!there) return {true, {}};
  if (!drawn) return {false, skipped + "out of memory"};
  return save_outcome([&] { return save_png(image, path); });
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

}  // namespace

void write_combined_images(const ResultFile& file, const Block& block,
                           const std::filesystem::path& hmaps_dir, ReportLog& log,
                           uint64_t max_counters) {
  std::vector<PictureJob> jobs;
  for_each_block_depth_first(block, [&](const Block& current) {
    if (current.maps().empty()) return;
    PictureJob job;
    job.path = (hmaps_dir / combined_image_name(current.id())).string();
    // The block's record as it is read, and the picture (3 bytes a pixel and
    // the mask's alpha).
    job.memory = counter_bytes(current) + combined_counters(current, max_counters) * 4;
    job.run = [&file, block = &current, path = job.path, max_counters] {
      return make_combined_picture(file, *block, path, max_counters);
    };
    jobs.push_back(std::move(job));
  });
  PicturePoolOptions options;
  options.what = "combined pictures";
  run_picture_jobs(jobs, log, options);
}

}  // namespace zemlo
