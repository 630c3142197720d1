#include "resultfile/block_data.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "format/result_format.h"
#include "resultfile/byte_cursor.h"

namespace zemlorw1 {

namespace {

// The shortest block record: an empty name, no callstack entries, no maps.
constexpr uint32_t kMinBlockRecordSize = ZRES_BLOCK_MIN_BYTES;
constexpr uint32_t kCallstackEntrySize = ZRES_ENTRY_BYTES;  // u64 value64, u32 value32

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
  record->type = ZRES_TYPE_UNKNOWN;
}

void init_map_data(map_data_t* map) { *map = map_data_t{}; }

namespace {

// Points the map's arrays at its counters in the record buffer, moved down to
// an 8-byte boundary. The bytes they move over are this map's own header and
// bytes of the record that were decoded before it: the arrays of an earlier
// map end on an 8-byte boundary at or before this map's header, so they are
// never overwritten.
void borrow_values(map_data_t* map, const uint8_t* cells, uint64_t width) {
  if (width == 0) return;
  auto* source = const_cast<uint8_t*>(cells);
  auto* aligned = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(source) & ~uintptr_t{7});
  auto* values = reinterpret_cast<uint64_t*>(aligned);
  const uint64_t cell_count = width * width;
  if (aligned != source) std::memmove(aligned, source, (cell_count + 2 * width) * sizeof(uint64_t));
  // The sums are taken here, while the counters are in cache from the move:
  // for a record of gigabytes a second pass later would cost as much again.
  // Four independent lanes keep the additions and comparisons from waiting on
  // one another.
  // A sum past 2^64 wraps, as the hits of a map do, and is marked as such.
  uint64_t sum0 = 0, sum1 = 0, sum2 = 0, sum3 = 0;
  uint64_t max0 = 0, max1 = 0, max2 = 0, max3 = 0;
  bool wrapped = false;
  uint64_t i = 0;
  for (; i + 4 <= cell_count; i += 4) {
    const uint64_t a = values[i], b = values[i + 1], c = values[i + 2], d = values[i + 3];
    wrapped |= __builtin_add_overflow(sum0, a, &sum0);
    wrapped |= __builtin_add_overflow(sum1, b, &sum1);
    wrapped |= __builtin_add_overflow(sum2, c, &sum2);
    wrapped |= __builtin_add_overflow(sum3, d, &sum3);
    max0 = a > max0 ? a : max0;
    max1 = b > max1 ? b : max1;
    max2 = c > max2 ? c : max2;
    max3 = d > max3 ? d : max3;
  }
  for (; i < cell_count; ++i) {
    wrapped |= __builtin_add_overflow(sum0, values[i], &sum0);
    max0 = values[i] > max0 ? values[i] : max0;
  }
  uint64_t sum = 0;
  for (const uint64_t lane : {sum0, sum1, sum2, sum3})
    wrapped |= __builtin_add_overflow(sum, lane, &sum);
  const uint64_t max01 = max0 > max1 ? max0 : max1;
  const uint64_t max23 = max2 > max3 ? max2 : max3;
  const uint64_t max = max01 > max23 ? max01 : max23;
  map->cells_summed = 1;
  map->cells_sum = sum;
  map->cells_sum_wrapped = wrapped ? 1 : 0;
  map->cells_max = max;
  map->cells = values;
  map->edge_list_1 = values + width * width;
  map->edge_list_2 = values + width * width + width;
}

int decode_map(map_data_t* map, const uint8_t* buffer, uint32_t* remaining, bool in_place) {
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
  map->cells_summed = 0;
  map->cells_sum_wrapped = 0;
  if (in_place) {
    clear_map_data(map);
    borrow_values(map, cells, width);
    *remaining = static_cast<uint32_t>(in.consumed());
    return decode_ok;
  }
  int result = copy_values(*map, &map->cells, &map->cells_owned, cells, width * width);
  if (result == decode_ok)
    result = copy_values(*map, &map->edge_list_1, &map->edge_list_1_owned, edges_1, width);
  if (result == decode_ok)
    result = copy_values(*map, &map->edge_list_2, &map->edge_list_2_owned, edges_2, width);
  if (result != decode_ok) return result;
  *remaining = static_cast<uint32_t>(in.consumed());
  return decode_ok;
}

int decode_block(block_data_t* record, const uint8_t* buffer, uint32_t* length, bool in_place) {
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
    const int result = decode_map(record->maps[i], in.position(), &map_length, in_place);
    if (result != decode_ok) return result;
    in.take(map_length);
  }
  *length = static_cast<uint32_t>(in.consumed());
  return decode_ok;
}

}  // namespace

int decode_map_data(map_data_t* map, const uint8_t* buffer, uint32_t* remaining) {
  return decode_map(map, buffer, remaining, false);
}

int decode_block_data(block_data_t* record, const uint8_t* buffer, uint32_t* length) {
  return decode_block(record, buffer, length, false);
}

int decode_block_data_in_place(block_data_t* record, uint8_t* buffer, uint32_t* length) {
  return decode_block(record, buffer, length, true);
}

void clear_map_data(map_data_t* map) {
  if (!map) return;
  if (map->cells_owned) release(map->free, map->cells);
  if (map->edge_list_1_owned) release(map->free, map->edge_list_1);
  if (map->edge_list_2_owned) release(map->free, map->edge_list_2);
  map->cells = map->edge_list_1 = map->edge_list_2 = nullptr;
  map->cells_owned = map->edge_list_1_owned = map->edge_list_2_owned = 0;
  map->cells_summed = 0;
  map->cells_sum_wrapped = 0;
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
