// Feeds arbitrary bytes to the result reader and the tree loader, from memory,
// then runs every consumer of a loaded tree over it: the summary text, the
// load notes, the report's data.js, each block's combined grid (with a small
// limit, so large claims cost no memory) and the picture of each hit map both
// ways up, from counters read again from the bytes.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <streambuf>

#include "images/hit_map_image.h"
#include "model/block_walk.h"
#include "model/result_file.h"
#include "model/result_loader.h"
#include "model/summary.h"
#include "pagedata/block_json.h"
#include "pictures/combined_image.h"

namespace {

// Takes and drops everything, so the summary is formatted in full.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

constexpr uint64_t kMaxFuzzedCombinedCounters = uint64_t{1} << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both loads: the tree holding its counters, and the tree of a result file
  // that reads them again from the bytes when asked.
  zemlo::Block held;
  zemlo::load_result_bytes(held, data, size);
  const zemlo::ResultFile file = zemlo::ResultFile::from_bytes(data, size);
  const zemlo::Block& root = file.root();

  NullBuffer discard;
  std::ostream null_stream(&discard);
  zemlo::print_block(null_stream, held);
  zemlo::print_block(null_stream, root);
  zemlo::print_load_notes(file.notes(), "fuzz", null_stream);

  zemlo::ImageNameTable names;
  zemlo::for_each_block_depth_first(root, [&](const zemlo::Block& block) {
    file.with_maps(block, [&](std::span<const zemlo::MapCounters* const> counters) {
      for (size_t i = 0; i < block.maps().size(); ++i) {
        const zemlo::HitMap& map = *block.maps()[i];
        names[{block.id(), map.addr_size()}] = zemlo::map_image_name(block.id(), map.addr_size());
        if (!counters[i]) continue;
        zemlo::draw_hit_map(map, *counters[i], zemlo::Orientation::BottomUp, true);
        zemlo::draw_hit_map(map, *counters[i], zemlo::Orientation::TopDown, false);
      }
    });
    zemlo::CombinedGrid grid;
    zemlo::combine_hit_maps(file, block, kMaxFuzzedCombinedCounters, grid);
  });
  zemlo::make_data_js(root, names);
  return 0;
}
