// The combined picture of a block: all its hit maps laid over one another.
//
// Each hit map K of side n is stretched along its column index by its row
// factor u = 2^(scale_shift mod 32): cell (i, j) is added to the grid entries
// at flat positions i + W × (u × j + k) for k < u. The grid is W wide (the
// smallest side) and H = W × G high (G the largest address size); positions
// past its end are dropped, and a hit map with scale_shift mod 32 = 31 adds
// nothing. The grid is drawn bottom-up in the hit colour on a transparent
// background.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "model/block.h"
#include "model/result_file.h"

#include "reportfolder/report_log.h"

namespace zemlo {

// The largest combined grid drawn: 2^28 counters (268,435,456), a picture of
// 768 MiB (the counters are added up a band of rows at a time, so they take
// little more). W × W × G can reach far beyond any memory (2^48 counters from
// a result file); blocks above the limit get no combined picture.
constexpr uint64_t kMaxCombinedCounters = uint64_t{1} << 28;

struct CombinedGrid {
  struct Free {
    void operator()(uint64_t* counters) const { std::free(counters); }
  };
  uint64_t width = 0;                          // W
  uint64_t height = 0;                         // H; row 0 is the bottom row of the picture
  std::unique_ptr<uint64_t[], Free> counters;  // width × height, column c of row r at c + W × r

  uint64_t size() const { return width * height; }
};

enum class CombineResult {
  Done,
  NoMaps,       // the block has no hit maps: no picture
  Empty,        // W or G is 0: a picture without pixels, so no picture at all
  TooLarge,     // more than `max_counters` counters
  OutOfMemory,  // the counters could not be allocated
  Unreadable,   // the counters could not be read again from the result file
};

// Adds up the hit maps of `block`, with the counters `file` hands out, into
// `grid`, the whole grid at once. The pictures add it up with the same
// addition, a band of rows at a time.
CombineResult combine_hit_maps(const ResultFile& file, const Block& block, uint64_t max_counters,
                               CombinedGrid& grid);

// Writes the combined picture of `block` and of every block below it into
// `hmaps_dir`, a block's own before those of its children, on every core. A
// block whose grid is above `max_counters` or cannot be allocated is skipped
// with a warning line on `log`; a picture that cannot be saved, or whose
// counters cannot be had any more, is reported as a failure.
void write_combined_images(const ResultFile& file, const Block& block,
                           const std::filesystem::path& hmaps_dir, ReportLog& log,
                           uint64_t max_counters = kMaxCombinedCounters);

}  // namespace zemlo
