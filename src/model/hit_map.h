// One memory hit map of a block: a square grid of access counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "model/cell_arena.h"
#include "model/record_file.h"

namespace zemlo {

// A fixed array of 64-bit counters, either its own or part of a CellArena
// that it keeps alive.
class CounterArray {
 public:
  CounterArray() = default;
  explicit CounterArray(const std::vector<uint64_t>& values);
  // A copy of `count` values in memory from `arena`; nothing when the arena
  // has no room left.
  static std::optional<CounterArray> copy_into(const std::shared_ptr<CellArena>& arena,
                                               const uint64_t* values, size_t count);

  std::span<const uint64_t> view() const { return {values_.get(), size_}; }
  size_t size() const { return size_; }

 private:
  std::shared_ptr<const uint64_t> values_;
  size_t size_ = 0;
};

// Where a hit map's counters can be read again: the record at `offset` of
// `file`, its map number `index`.
struct StoredCells {
  std::shared_ptr<const RecordFile> file;
  uint64_t offset = 0;
  uint32_t index = 0;
};

// The counters of a hit map for as long as this object lives: the map's own,
// or a copy read again from its result file.
class LoadedCells {
 public:
  LoadedCells() = default;
  explicit LoadedCells(std::span<const uint64_t> view) : view_(view), ok_(true) {}
  explicit LoadedCells(std::vector<uint64_t> owned)
      : owned_(std::move(owned)), view_(owned_), ok_(true) {}
  LoadedCells(LoadedCells&& other) noexcept { *this = std::move(other); }
  LoadedCells& operator=(LoadedCells&& other) noexcept {
    const bool owning = !other.owned_.empty();
    owned_ = std::move(other.owned_);
    view_ = owning ? std::span<const uint64_t>(owned_) : other.view_;
    ok_ = other.ok_;
    return *this;
  }

  // False when the counters could not be had (the file changed or cannot be
  // read any more, or memory ran out).
  bool ok() const { return ok_; }
  std::span<const uint64_t> cells() const { return view_; }

 private:
  std::vector<uint64_t> owned_;
  std::span<const uint64_t> view_;
  bool ok_ = false;
};

class HitMap {
 public:
  HitMap() = default;
  // `cells` holds side × side counters row by row and `edge_list_1` side
  // values, where side is the length of `edge_list_2`. Arrays that do not
  // agree make an empty map of side 0, so every map holds exactly side × side
  // cells and its users need no checks of their own.
  HitMap(const std::vector<uint64_t>& cells, const std::vector<uint64_t>& edge_list_1,
         const std::vector<uint64_t>& edge_list_2, uint32_t addr_size, uint8_t scale_shift);
  HitMap(CounterArray cells, CounterArray edge_list_1, CounterArray edge_list_2, uint32_t addr_size,
         uint8_t scale_shift);
  // A map that does not hold its counters: only what every report needs
  // without them, and where to read them again. Its cells() and edge lists are
  // empty; load_cells() reads the counters.
  HitMap(uint32_t side, uint32_t addr_size, uint8_t scale_shift, uint64_t hits, uint64_t max_cell,
         StoredCells stored);

  uint32_t side() const { return side_; }
  uint32_t addr_size() const { return addr_size_; }
  uint8_t scale_shift() const { return scale_shift_; }
  // The counters and edge lists. A map that does not hold them reads them
  // from the file on the first call and keeps them from then on (empty when
  // they cannot be read): for tests and tools that look at single maps. Not
  // for use by several threads at once; the reports use load_cells().
  std::span<const uint64_t> cells() const {
    keep_stored();
    return cells_.view();
  }
  std::span<const uint64_t> edge_list_1() const {
    keep_stored();
    return edge_list_1_.view();
  }
  std::span<const uint64_t> edge_list_2() const {
    keep_stored();
    return edge_list_2_.view();
  }
  bool holds_cells() const { return !stored_.file || kept_ok_; }

  // Sum of all cells, wrapping on overflow.
  uint64_t hits() const { return hits_; }
  // Largest cell; 0 for a map without cells.
  uint64_t max_cell() const { return max_cell_; }
  // Cell of `row` and `column`, both below side(), of a map that holds its
  // cells.
  uint64_t cell(uint32_t row, uint32_t column) const {
    return cells()[static_cast<size_t>(row) * side() + column];
  }

  // The side × side counters, from memory or read again from the file. A map
  // read again is checked against what loading found (side, address size,
  // scale shift, hits and largest cell); a file changed since gives !ok().
  LoadedCells load_cells() const;

 private:
  friend std::vector<LoadedCells> load_all_cells(const std::vector<std::unique_ptr<HitMap>>& maps);
  // True when `stored` is the map this one was loaded from.
  bool matches(const StoredMap& stored) const;
  void keep_stored() const;

  mutable CounterArray cells_;
  mutable CounterArray edge_list_1_;
  mutable CounterArray edge_list_2_;
  mutable bool kept_ = false;     // keep_stored() has run
  mutable bool kept_ok_ = false;  // and has the counters
  uint32_t side_ = 0;
  uint32_t addr_size_ = 0;
  uint8_t scale_shift_ = 0;
  // Taken once, while the cells are fresh in the cache: the reports ask for
  // them, and a second pass over gigabytes of counters would cost as much as
  // copying them did.
  uint64_t hits_ = 0;
  uint64_t max_cell_ = 0;
  StoredCells stored_;
};

// load_cells() of every map in `maps`, reading a record shared by several of
// them (the maps of one block) only once.
std::vector<LoadedCells> load_all_cells(const std::vector<std::unique_ptr<HitMap>>& maps);

// Hits and largest cell of `cells`, as HitMap keeps them.
void sum_cells(std::span<const uint64_t> cells, uint64_t& hits, uint64_t& max_cell);

}  // namespace zemlo
