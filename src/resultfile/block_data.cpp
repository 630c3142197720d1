#include "resultfile/block_data.h"

#include <cstdlib>
#include <cstring>

#include "resultfile/byte_order.h"

namespace zemlorw1 {

namespace {

// Fixed part of a block record without the name: everything up to and
// including the map count byte, with no callstack entries.
constexpr uint64_t kBlockFixedSize = 30;
constexpr uint64_t kMapHeaderSize = 5;
constexpr uint64_t kCallstackEntrySize = 12;

void release(free_fn free, void* block) {
  if (block) free(block);
}

// Replaces *array with a fresh copy of `count` values from `source`.
int copy_values(const map_data_t& map, uint64_t** array, uint8_t* owned, const uint8_t* source,
                size_t count) {
  if (*owned) release(map.free, *array);
  *array = nullptr;
  *owned = 0;
  if (count == 0) return decode_ok;
  auto* values = static_cast<uint64_t*>(map.alloc(count * sizeof(uint64_t)));
  if (!values) return decode_no_memory;
  std::memcpy(values, source, count * sizeof(uint64_t));  // stored little endian, as in memory
  *array = values;
  *owned = 1;
  return decode_ok;
}

void release_maps(block_data_t* record) {
  if (!record->maps) return;
  for (unsigned i = 0; i < record->map_count; ++i) {
    if (map_data_t* map = record->maps[i]) {
      clear_map_data(map);
      record->free(map);
    }
  }
  record->free(record->maps);
  record->maps = nullptr;
  record->map_count = 0;
}

}  // namespace

void init_block_data(block_data_t* record, alloc_fn alloc, free_fn free) {
  *record = block_data_t{};
  record->alloc = alloc ? alloc : ::malloc;
  record->free = free ? free : ::free;
  record->type = 2;
}

void init_map_data(map_data_t* map) { *map = map_data_t{}; }

int decode_map_data(map_data_t* map, const uint8_t* buffer, uint32_t* remaining) {
  if (!map || !buffer || !remaining) return decode_truncated;
  if (*remaining < kMapHeaderSize) return decode_truncated;
  const uint64_t side = load_le<uint16_t>(buffer);
  // Checked before anything is allocated, so a corrupt side costs no memory.
  const uint64_t encoded_size = kMapHeaderSize + 8 * side * side + 16 * side;
  if (encoded_size > *remaining) return decode_truncated;

  map->side = static_cast<uint16_t>(side);
  map->addr_size = load_le<uint16_t>(buffer + 2);
  map->scale_shift = buffer[4];
  const uint8_t* cells = buffer + kMapHeaderSize;
  const uint8_t* edges_1 = cells + 8 * side * side;
  const uint8_t* edges_2 = edges_1 + 8 * side;
  int result = copy_values(*map, &map->cells, &map->cells_owned, cells, side * side);
  if (result == decode_ok)
    result = copy_values(*map, &map->edge_list_1, &map->edge_list_1_owned, edges_1, side);
  if (result == decode_ok)
    result = copy_values(*map, &map->edge_list_2, &map->edge_list_2_owned, edges_2, side);
  if (result != decode_ok) return result;
  *remaining = static_cast<uint32_t>(encoded_size);
  return decode_ok;
}

int decode_block_data(block_data_t* record, const uint8_t* buffer, uint32_t* length) {
  if (!record || !buffer || !length) return decode_truncated;
  const uint64_t available = *length;
  if (available < kBlockFixedSize) return decode_truncated;

  record->id = load_le<uint32_t>(buffer);
  record->parent_id = load_le<uint32_t>(buffer + 4);
  record->type = buffer[8];
  const uint64_t name_length = load_le<uint16_t>(buffer + 9);
  if (kBlockFixedSize - 1 + name_length > available) return decode_truncated;

  release(record->free, record->name);
  record->name = static_cast<char*>(record->alloc(name_length + 1));
  if (!record->name) return decode_no_memory;
  std::memcpy(record->name, buffer + 11, name_length);
  record->name[name_length] = '\0';

  const uint8_t* counters = buffer + 11 + name_length;
  record->instances = load_le<uint64_t>(counters);
  record->instructions = load_le<uint64_t>(counters + 8);
  const uint64_t entry_count = load_le<uint16_t>(counters + 16);

  const uint64_t maps_offset = kBlockFixedSize + name_length + kCallstackEntrySize * entry_count;
  if (maps_offset > available) return decode_truncated;
  release(record->free, record->entries);
  record->entries = nullptr;
  record->entry_count = 0;
  if (entry_count > 0) {
    record->entries =
        static_cast<callstack_entry_t*>(record->alloc(entry_count * sizeof(callstack_entry_t)));
    if (!record->entries) return decode_no_memory;
    const uint8_t* entry = counters + 18;
    for (uint64_t i = 0; i < entry_count; ++i, entry += kCallstackEntrySize) {
      record->entries[i].value64 = load_le<uint64_t>(entry);
      record->entries[i].value32 = load_le<uint32_t>(entry + 8);
    }
  }
  record->entry_count = static_cast<uint16_t>(entry_count);

  const uint8_t map_count = buffer[maps_offset - 1];
  release_maps(record);
  if (map_count > 0) {
    record->maps = static_cast<map_data_t**>(record->alloc(map_count * sizeof(map_data_t*)));
    if (!record->maps) return decode_no_memory;
    // Counted from here on, so a failure part way leaves nothing unreleased.
    std::memset(record->maps, 0, map_count * sizeof(map_data_t*));
    record->map_count = map_count;
    for (unsigned i = 0; i < map_count; ++i) {
      auto* map = static_cast<map_data_t*>(record->alloc(sizeof(map_data_t)));
      if (!map) return decode_no_memory;
      init_map_data(map);
      map->alloc = record->alloc;
      map->free = record->free;
      record->maps[i] = map;
    }
  }

  uint64_t consumed = maps_offset;
  for (unsigned i = 0; i < map_count; ++i) {
    uint32_t remaining = static_cast<uint32_t>(available - consumed);
    const int result = decode_map_data(record->maps[i], buffer + consumed, &remaining);
    if (result != decode_ok) return result;
    consumed += remaining;
  }
  *length = static_cast<uint32_t>(consumed);
  return decode_ok;
}

void clear_map_data(map_data_t* map) {
  if (!map) return;
  if (map->cells_owned) release(map->free, map->cells);
  if (map->edge_list_1_owned) release(map->free, map->edge_list_1);
  if (map->edge_list_2_owned) release(map->free, map->edge_list_2);
  map->cells = map->edge_list_1 = map->edge_list_2 = nullptr;
  map->cells_owned = map->edge_list_1_owned = map->edge_list_2_owned = 0;
}

void clear_block_data(block_data_t* record) {
  if (!record) return;
  release(record->free, record->name);
  record->name = nullptr;
  release(record->free, record->entries);
  record->entries = nullptr;
  record->entry_count = 0;
  release_maps(record);
  record->id = 0;
  record->parent_id = 0;
}

}  // namespace zemlorw1
