#include "resultfile/block_data.h"

#include <cstdlib>
#include <cstring>

#include "resultfile/byte_cursor.h"

namespace zemlorw1 {

namespace {

// The shortest block record: an empty name, no callstack entries, no maps.
constexpr uint32_t kMinBlockRecordSize = 30;
constexpr uint32_t kCallstackEntrySize = 12;  // u64 value64, u32 value32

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
  byte_cursor_t in(buffer, *remaining);
  uint16_t side, addr_size;
  uint8_t scale_shift;
  if (!in.u16(&side) || !in.u16(&addr_size) || !in.u8(&scale_shift)) return decode_truncated;
  // All three arrays are taken before anything is allocated, so a corrupt
  // side costs no memory.
  const uint64_t width = side;
  const uint8_t *cells, *edges_1, *edges_2;
  if (!in.take(8 * width * width, &cells) || !in.take(8 * width, &edges_1) ||
      !in.take(8 * width, &edges_2)) {
    return decode_truncated;
  }

  map->side = side;
  map->addr_size = addr_size;
  map->scale_shift = scale_shift;
  int result = copy_values(*map, &map->cells, &map->cells_owned, cells, width * width);
  if (result == decode_ok)
    result = copy_values(*map, &map->edge_list_1, &map->edge_list_1_owned, edges_1, width);
  if (result == decode_ok)
    result = copy_values(*map, &map->edge_list_2, &map->edge_list_2_owned, edges_2, width);
  if (result != decode_ok) return result;
  *remaining = static_cast<uint32_t>(in.consumed());
  return decode_ok;
}

int decode_block_data(block_data_t* record, const uint8_t* buffer, uint32_t* length) {
  if (!record || !buffer || !length) return decode_truncated;
  if (*length < kMinBlockRecordSize) return decode_truncated;
  byte_cursor_t in(buffer, *length);

  uint8_t type;
  uint16_t name_length;
  in.u32(&record->id);
  in.u32(&record->parent_id);
  in.u8(&type);
  in.u16(&name_length);
  record->type = type;
  // The name, both counters and the entry count must be there before the
  // name is allocated.
  const uint8_t* name;
  uint64_t instances, instructions;
  uint16_t entry_count;
  if (!in.take(name_length, &name) || !in.u64(&instances) || !in.u64(&instructions) ||
      !in.u16(&entry_count)) {
    return decode_truncated;
  }

  release(record->free, record->name);
  record->name = static_cast<char*>(record->alloc(name_length + 1u));
  if (!record->name) return decode_no_memory;
  std::memcpy(record->name, name, name_length);
  record->name[name_length] = '\0';
  record->instances = instances;
  record->instructions = instructions;

  const uint8_t* entry_bytes;
  uint8_t map_count;
  if (!in.take(uint64_t{kCallstackEntrySize} * entry_count, &entry_bytes) || !in.u8(&map_count)) {
    return decode_truncated;
  }
  release(record->free, record->entries);
  record->entries = nullptr;
  record->entry_count = 0;
  if (entry_count > 0) {
    record->entries =
        static_cast<callstack_entry_t*>(record->alloc(entry_count * sizeof(callstack_entry_t)));
    if (!record->entries) return decode_no_memory;
    byte_cursor_t entries(entry_bytes, uint64_t{kCallstackEntrySize} * entry_count);
    for (unsigned i = 0; i < entry_count; ++i) {
      entries.u64(&record->entries[i].value64);
      entries.u32(&record->entries[i].value32);
    }
  }
  record->entry_count = entry_count;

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

  for (unsigned i = 0; i < map_count; ++i) {
    uint32_t map_length = static_cast<uint32_t>(in.remaining());
    const int result = decode_map_data(record->maps[i], in.position(), &map_length);
    if (result != decode_ok) return result;
    in.take(map_length);
  }
  *length = static_cast<uint32_t>(in.consumed());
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
