#include "model/hit_map.h"

#include <algorithm>
#include <cstring>

namespace zemlo {

CounterArray::CounterArray(const std::vector<uint64_t>& values) : size_(values.size()) {
  if (values.empty()) return;
  std::shared_ptr<uint64_t[]> copy(new uint64_t[values.size()]);
  std::memcpy(copy.get(), values.data(), values.size() * sizeof(uint64_t));
  values_ = std::shared_ptr<const uint64_t>(copy, copy.get());
}

std::optional<CounterArray> CounterArray::copy_into(const std::shared_ptr<CellArena>& arena,
                                                    const uint64_t* values, size_t count) {
  CounterArray array;
  if (count == 0) return array;
  uint64_t* copy = arena->allocate(count);
  if (!copy) return std::nullopt;
  std::memcpy(copy, values, count * sizeof(uint64_t));
  // Shares the arena's lifetime: the arena goes with the last array in it.
  array.values_ = std::shared_ptr<const uint64_t>(arena, copy);
  array.size_ = count;
  return array;
}

HitMap::HitMap(const std::vector<uint64_t>& cells, const std::vector<uint64_t>& edge_list_1,
               const std::vector<uint64_t>& edge_list_2, uint32_t addr_size, uint8_t scale_shift)
    : HitMap(CounterArray(cells), CounterArray(edge_list_1), CounterArray(edge_list_2), addr_size,
             scale_shift) {}

HitMap::HitMap(CounterArray cells, CounterArray edge_list_1, CounterArray edge_list_2,
               uint32_t addr_size, uint8_t scale_shift)
    : cells_(std::move(cells)),
      edge_list_1_(std::move(edge_list_1)),
      edge_list_2_(std::move(edge_list_2)),
      addr_size_(addr_size),
      scale_shift_(scale_shift) {
  const size_t side = edge_list_2_.size();
  if (cells_.size() != side * side || edge_list_1_.size() != side) {
    cells_ = edge_list_1_ = edge_list_2_ = CounterArray();
    return;
  }
  side_ = static_cast<uint32_t>(side);
  sum_cells(cells_.view(), hits_, max_cell_);
}

HitMap::HitMap(uint32_t side, uint32_t addr_size, uint8_t scale_shift, uint64_t hits,
               uint64_t max_cell, StoredCells stored)
    : side_(side),
      addr_size_(addr_size),
      scale_shift_(scale_shift),
      hits_(hits),
      max_cell_(max_cell),
      stored_(std::move(stored)) {}

void sum_cells(std::span<const uint64_t> cells, uint64_t& hits, uint64_t& max_cell) {
  uint64_t sum = 0;
  uint64_t max = 0;
  for (const uint64_t cell : cells) {
    sum += cell;
    max = std::max(max, cell);
  }
  hits = sum;
  max_cell = max;
}

bool HitMap::matches(const StoredMap& stored) const {
  if (stored.side != side_ || stored.addr_size != addr_size_ ||
      stored.scale_shift != scale_shift_ || stored.cells.size() != size_t{side_} * side_) {
    return false;
  }
  uint64_t hits = 0;
  uint64_t max_cell = 0;
  sum_cells(stored.cells, hits, max_cell);
  return hits == hits_ && max_cell == max_cell_;
}

void HitMap::keep_stored() const {
  if (!stored_.file || kept_) return;
  kept_ = true;
  std::vector<StoredMap> maps;
  if (!stored_.file->read_maps(stored_.offset, maps, stored_.index) ||
      stored_.index >= maps.size() || !matches(maps[stored_.index])) {
    return;
  }
  StoredMap& stored = maps[stored_.index];
  cells_ = CounterArray(stored.cells);
  edge_list_1_ = CounterArray(stored.edge_list_1);
  edge_list_2_ = CounterArray(stored.edge_list_2);
  kept_ok_ = true;
}

LoadedCells HitMap::load_cells() const {
  if (holds_cells()) return LoadedCells(cells_.view());
  std::vector<StoredMap> maps;
  if (!stored_.file->read_maps(stored_.offset, maps, stored_.index) ||
      stored_.index >= maps.size() || !matches(maps[stored_.index])) {
    return LoadedCells();
  }
  return LoadedCells(std::move(maps[stored_.index].cells));
}

std::vector<LoadedCells> load_all_cells(const std::vector<std::unique_ptr<HitMap>>& maps) {
  std::vector<LoadedCells> loaded(maps.size());
  // The record last read, and which of its maps were handed out already.
  const RecordFile* read_file = nullptr;
  uint64_t read_offset = 0;
  std::vector<StoredMap> read_maps;
  bool read_ok = false;
  for (size_t i = 0; i < maps.size(); ++i) {
    const HitMap& map = *maps[i];
    if (map.holds_cells()) {
      loaded[i] = map.load_cells();
      continue;
    }
    if (map.stored_.file.get() != read_file || map.stored_.offset != read_offset) {
      read_file = map.stored_.file.get();
      read_offset = map.stored_.offset;
      read_ok = read_file->read_maps(read_offset, read_maps);
    }
    const uint32_t index = map.stored_.index;
    if (!read_ok || index >= read_maps.size()) continue;
    StoredMap& stored = read_maps[index];
    if (stored.side > 0 && stored.cells.empty()) {
      // Handed out already: the same map twice in the list gets its own read.
      loaded[i] = map.load_cells();
      continue;
    }
    if (!map.matches(stored)) continue;
    loaded[i] = LoadedCells(std::move(stored.cells));
    stored.cells.clear();
  }
  return loaded;
}

}  // namespace zemlo
