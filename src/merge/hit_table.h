// Hit maps merged exactly: the maps of one block from several result files
// (processes, MPI ranks) added up and laid out again as the collector lays
// out its own (docs/result-format.md, "Hit maps written by the tool").
//
// A map's row i holds the chunk of side x 2^b bytes that starts at
// edge_list_1[i], its column j the 2^b bytes at edge_list_2[j] = j x 2^b in
// it. So every counter of a map counts the accesses to one aligned range of
// addresses, and the maps of another process can be added by address. A
// HitTable does so as the collector's tables do: it counts per unit of
// 2^shift bytes, in one row of `side` units per touched chunk, at most
// `side` rows; when a chunk arrives and every row is taken, no map at this
// granularity could show the table, and it halves its granularity (which
// loses nothing a map can show). Adding a map of a coarser granularity
// first brings the table to it. So the table ends at the finest
// granularity, at least that of every map added, at which the union of
// their chunks fits the side.
//
// All maps of a block share one layout; lay_out_block brings a block's
// tables to the finest granularity at which the union of all their chunks
// fits, as the collector does when it writes a block.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "model/hit_map.h"

namespace zemlo {

class HitTable {
 public:
  // `side`: a power of two, at least 2.
  explicit HitTable(uint32_t side);

  uint32_t side() const { return side_; }
  uint32_t shift() const { return shift_; }
  uint32_t rows() const { return static_cast<uint32_t>(chunks_.size()); }
  // The chunk (address >> (shift + log2 side)) of each row, in the order
  // the rows were made.
  const std::vector<uint64_t>& chunks() const { return chunks_; }
  // The counters of row `row`: side() of them.
  std::span<const uint64_t> row(uint32_t row) const;

  // Counts `count` accesses in the unit that holds `address`; a counter
  // stops at 2^64 - 1 (saturated()).
  void add(uint64_t address, uint64_t count);
  bool saturated() const { return saturated_; }
  // Adds the counters of a map laid out by address. False, with nothing
  // added, when its edge lists are not such a layout: edge_list_2 not
  // j x 2^b for one b, or a row with a counter whose edge_list_1 is not a
  // multiple of 2^b.
  bool add_map(const MapCounters& map);
  // Halves the granularity until the shift is at least `shift`.
  void coarsen_to(uint32_t shift);
  // The same counts in rows of `side` units (not smaller than side()).
  void widen_to(uint32_t side);

  // The largest shift: every address in one of two chunks.
  uint32_t max_shift() const { return 64 - side_log2_ - 1; }

 private:
  // The counters of the row of `chunk`, made when it is new; coarsens the
  // table when it is full.
  uint64_t* row_of(uint64_t chunk_address);
  void rebuild(uint32_t side, uint32_t shift);

  uint32_t side_;
  uint32_t side_log2_;
  uint32_t shift_ = 6;  // one 64-byte line, the collector's finest
  std::vector<uint64_t> chunks_;
  std::vector<uint64_t> cells_;  // rows() x side, row by row
  // The rows by chunk, ascending, for the search.
  std::vector<std::pair<uint64_t, uint32_t>> index_;
  // The row found last: a map's cells come row by row.
  uint64_t last_chunk_ = UINT64_MAX;
  uint32_t last_row_ = 0;
  bool saturated_ = false;  // a counter stopped at 2^64 - 1
};

// One block's maps as written: the shared layout and each map's counters.
struct LaidOutMap {
  std::vector<uint64_t> cells;  // side x side
  std::vector<uint64_t> edge_list_1;
  std::vector<uint64_t> edge_list_2;
};

// Brings `tables` (one block's, of one side) to one layout and returns each
// table's map in it: row i the i-th chunk of their union in ascending
// order, at the finest granularity (not below any table's) at which that
// union fits the side.
std::vector<LaidOutMap> lay_out_block(std::span<HitTable* const> tables);

// Whether `map` is laid out by address (what HitTable::add_map takes).
bool laid_out_by_address(const MapCounters& map);

}  // namespace zemlo
