/*
 * Counts accesses per aligned unit of addresses and lays the tables of one block out as maps of
 * equal shape. Input maps are checked first, then added cell by cell through add(), which finds or
 * makes the row of an address and coarsens the table when its rows run out. Coarsening and
 * widening both go through rebuild(), which feeds the old counters back through add(). Last,
 * lay_out_block() changes the tables in place until they share side and shift, and copies their
 * rows out.
 */
#include "merge/hit_table.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <utility>
#include "merge/saturating.h"

namespace zemlo {

namespace {

// The granularity exponent b of a map laid out by address, from its second
// column's offset; nothing when the map cannot say.
std::optional<uint32_t> column_shift(const MapCounters& map) {
  if (map.side < 2) return std::nullopt;
  const uint64_t step = map.edge_list_2[1];
  if (!std::has_single_bit(step)) return std::nullopt;
  return static_cast<uint32_t>(std::countr_zero(step));
}

bool row_is_empty(const MapCounters& map, uint32_t row) {
  const auto cells = map.cells.subspan(static_cast<size_t>(row) * map.side, map.side);
  return std::all_of(cells.begin(), cells.end(), [](uint64_t cell) { return cell == 0; });
}

}  // namespace

HitTable::HitTable(uint32_t side)
    : side_(side), side_log2_(static_cast<uint32_t>(std::countr_zero(side))) {}

std::span<const uint64_t> HitTable::row(uint32_t row) const {
  return {cells_.data() + static_cast<size_t>(row) * side_, side_};
}

void HitTable::add(uint64_t address, uint64_t count) {
  // A zero count must not take a row, since that could coarsen the table for nothing.
  if (count == 0) return;
  uint64_t* row = row_of(address);
  uint64_t& cell = row[(address >> shift_) & (side_ - 1)];
  cell = saturating_add(cell, count, saturated_);
}

uint64_t* HitTable::row_of(uint64_t address) {
  while (true) {
    // The shift here is at least 7 and at most 63, so it is defined, and no chunk can equal the
    // UINT64_MAX that marks last_chunk_ as unset.
    const uint64_t chunk = address >> (shift_ + side_log2_);
    if (chunk == last_chunk_) return &cells_[static_cast<size_t>(last_row_) * side_];
    // Row 0 is the lowest partner a chunk can have, so this finds the chunk's entry if there is
    // one, and otherwise the place that keeps index_ sorted.
    const auto at = std::lower_bound(index_.begin(), index_.end(), std::make_pair(chunk, 0u));
    if (at != index_.end() && at->first == chunk) {
      last_chunk_ = chunk;
      last_row_ = at->second;
      return &cells_[static_cast<size_t>(last_row_) * side_];
    }
    if (rows() < side_ || shift_ >= max_shift()) {
      const uint32_t row = rows();
      index_.insert(at, {chunk, row});
      chunks_.push_back(chunk);
      // This may move all counters, so pointers and spans to rows taken earlier are no longer
      // valid.
      cells_.resize(cells_.size() + side_, 0);
      last_chunk_ = chunk;
      last_row_ = row;
      return &cells_[static_cast<size_t>(row) * side_];
    }
    // Every row is taken: no map of this side could show one more chunk at
    // this granularity.
    rebuild(side_, shift_ + 1);
  }
}

void HitTable::rebuild(uint32_t side, uint32_t shift) {
  std::vector<uint64_t> chunks = std::move(chunks_);
  std::vector<uint64_t> cells = std::move(cells_);
  const uint32_t old_side = side_;
  const uint32_t old_log2 = side_log2_;
  const uint32_t old_shift = shift_;
  side_ = side;
  side_log2_ = static_cast<uint32_t>(std::countr_zero(side));
  // A wider side lowers max_shift(); the limit keeps shift_ + side_log2_ at 63 or less.
  shift_ = std::min(shift, max_shift());
  chunks_.clear();
  cells_.clear();
  index_.clear();
  last_chunk_ = UINT64_MAX;
  // Each new chunk holds one or more old ones, so the old rows always fit.
  for (size_t row = 0; row < chunks.size(); ++row) {
    for (uint32_t column = 0; column < old_side; ++column) {
      const uint64_t count = cells[row * old_side + column];
      // Re-adds the count at its unit's first address. With side 4 and shift 6, chunk 5 column 3
      // is address 1472; at shift 7 that falls in chunk 2, column 3.
      if (count) add(((chunks[row] << old_log2) | column) << old_shift, count);
    }
  }
}

void HitTable::coarsen_to(uint32_t shift) {
  if (shift > shift_ && shift_ < max_shift()) rebuild(side_, shift);
}

void HitTable::widen_to(uint32_t side) {
  if (side > side_) rebuild(side, shift_);
}

bool laid_out_by_address(const MapCounters& map) {
  if (map.side == 0) return true;
  const std::optional<uint32_t> shift = column_shift(map);
  if (!shift) {
    // A map of one cell says nothing of its addresses: only an empty one
    // can be added.
    return map.side == 1 && map.cells[0] == 0;
  }
  const uint64_t step = uint64_t{1} << *shift;
  // Keeps column * step below from wrapping: side 4 with step 2^63 is refused here.
  if (map.side - 1 > UINT64_MAX / step) return false;
  for (uint32_t column = 0; column < map.side; ++column) {
    if (map.edge_list_2[column] != column * step) return false;
  }
  const uint64_t row_bytes = (map.side - 1) * step;
  for (uint32_t row = 0; row < map.side; ++row) {
    const uint64_t first = map.edge_list_1[row];
    // A row need only start on a unit, not on a whole chunk, because add_map() places each cell by
    // its own address. The second test keeps the last column's address from wrapping.
    if (first % step == 0 && first <= UINT64_MAX - row_bytes) continue;
    if (!row_is_empty(map, row)) return false;
  }
  return true;
}

bool HitTable::add_map(const MapCounters& map) {
  if (!laid_out_by_address(map)) return false;
  const std::optional<uint32_t> shift = column_shift(map);
  if (!shift) return true;  // no counters to add
  // Must come before the adding: in finer units, a cell's whole count would land in the first unit
  // of its range.
  coarsen_to(*shift);
  for (uint32_t row = 0; row < map.side; ++row) {
    const uint64_t first = map.edge_list_1[row];
    for (uint32_t column = 0; column < map.side; ++column) {
      const uint64_t count = map.cell(row, column);
      if (count) add(first + (uint64_t{column} << *shift), count);
    }
  }
  return true;
}

std::vector<LaidOutMap> lay_out_block(std::span<HitTable* const> tables) {
  if (tables.empty()) return {};
  uint32_t side = 0;
  uint32_t shift = 0;
  for (const HitTable* table : tables) side = std::max(side, table->side());
  for (HitTable* table : tables) {
    table->widen_to(side);
    shift = std::max(shift, table->shift());
  }
  std::vector<uint64_t> chunks;
  while (true) {
    for (HitTable* table : tables) table->coarsen_to(shift);
    // Read back because coarsen_to() stops at max_shift(); the tables have equal sides by now, so
    // they agree on it.
    shift = tables[0]->shift();
    chunks.clear();
    for (const HitTable* table : tables) {
      chunks.insert(chunks.end(), table->chunks().begin(), table->chunks().end());
    }
    std::sort(chunks.begin(), chunks.end());
    chunks.erase(std::unique(chunks.begin(), chunks.end()), chunks.end());
    // With side 4, chunks 0,1,2 and 3,4 make a union of five, one too many; one shift further they
    // become 0,1 and 1,2, a union of three that fits.
    if (chunks.size() <= side || shift >= tables[0]->max_shift()) break;
    ++shift;
  }
  const uint32_t side_log2 = static_cast<uint32_t>(std::countr_zero(side));
  std::vector<LaidOutMap> maps(tables.size());
  for (size_t m = 0; m < tables.size(); ++m) {
    const HitTable& table = *tables[m];
    LaidOutMap& map = maps[m];
    map.cells.assign(static_cast<size_t>(side) * side, 0);
    for (uint32_t row = 0; row < table.rows(); ++row) {
      const size_t at =
          std::lower_bound(chunks.begin(), chunks.end(), table.chunks()[row]) - chunks.begin();
      if (at >= side) continue;
      const std::span<const uint64_t> counters = table.row(row);
      std::copy(counters.begin(), counters.end(), map.cells.begin() + at * side);
    }
    map.edge_list_1.assign(side, 0);
    map.edge_list_2.assign(side, 0);
    for (uint32_t i = 0; i < side; ++i) {
      // Chunk 2 with side 4 and shift 7 starts at 1024. Rows past the union keep address 0 and
      // zero counters, which laid_out_by_address() accepts.
      if (i < chunks.size()) map.edge_list_1[i] = (chunks[i] << side_log2) << shift;
      map.edge_list_2[i] = uint64_t{i} << shift;
    }
  }
  return maps;
}

}  // namespace zemlo
