// Decoded block records of a result file, and their decoder.
//
// Block record (little endian):
//   u32 id | u32 parent id | u8 type | u16 name length L | L name bytes
//   u64 instances | u64 instructions | u16 callstack entry count N
//   N × (u64 value64, u32 value32) | u8 map count M | M map encodings
// Map encoding (W = side):
//   u16 side | u16 address size | u8 scale shift
//   W × W u64 cells, row by row | W u64 edge list 1 | W u64 edge list 2
//
// Everything a decoded record owns is obtained from, and returned to, the
// allocation pair it was initialised with.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zemlorw1 {

using alloc_fn = void* (*)(size_t size);
using free_fn = void (*)(void* block);

// Result codes of the decoders.
enum decode_result_t : int {
  decode_ok = 0,
  decode_truncated = 3,  // input missing or shorter than what it announces
  decode_no_memory = 4,  // the allocation pair refused a block
};

struct callstack_entry_t {
  uint64_t value64;
  uint32_t value32;
};

struct map_data_t {
  alloc_fn alloc;
  free_fn free;
  uint16_t side;
  uint16_t addr_size;
  uint8_t scale_shift;
  uint64_t* cells;  // side × side
  uint8_t cells_owned;
  uint64_t* edge_list_1;  // side
  uint8_t edge_list_1_owned;
  uint64_t* edge_list_2;  // side
  uint8_t edge_list_2_owned;
  // Set by decode_block_data_in_place, which passes over every cell anyway:
  // the sum of the cells (wrapping), whether it wrapped, and the largest cell.
  uint8_t cells_summed;
  uint64_t cells_sum;
  uint8_t cells_sum_wrapped;
  uint64_t cells_max;
};

struct block_data_t {
  alloc_fn alloc;
  free_fn free;
  uint32_t id;
  uint32_t parent_id;
  int32_t type;
  char* name;  // NUL-terminated
  uint64_t instances;
  uint64_t instructions;
  uint16_t entry_count;
  callstack_entry_t* entries;
  uint8_t map_count;
  map_data_t** maps;
  // Where the record's header starts in the file it was read from, so that
  // its counters can be read again later (set by the reader; 0 otherwise).
  uint64_t record_offset;
};

void init_block_data(block_data_t* record, alloc_fn alloc, free_fn free);
void init_map_data(map_data_t* map);

// Decodes the block record in `buffer`. `length` holds the bytes available on
// entry and, on success, the bytes consumed. Returns a decode_result_t.
int decode_block_data(block_data_t* record, const uint8_t* buffer, uint32_t* length);
// The same contract for one map encoding.
int decode_map_data(map_data_t* map, const uint8_t* buffer, uint32_t* remaining);

// Decodes like decode_block_data, but the maps' arrays are not copied: each
// map's cells and edge lists (one contiguous run of counters) are moved, a
// few bytes towards the start of `buffer`, to an 8-byte boundary, and the
// map borrows them from there. `buffer` must outlive the record's maps and is
// no longer a record afterwards. A record's counters are then held once
// instead of twice.
int decode_block_data_in_place(block_data_t* record, uint8_t* buffer, uint32_t* length);

// Releases everything the record owns and leaves it empty, with ids 0.
void clear_block_data(block_data_t* record);
// Releases the arrays the map owns.
void clear_map_data(map_data_t* map);

// Read accessors.
inline uint32_t block_id(const block_data_t& r) { return r.id; }
inline uint32_t block_parent_id(const block_data_t& r) { return r.parent_id; }
inline int32_t block_type(const block_data_t& r) { return r.type; }
inline const char* block_name(const block_data_t& r) { return r.name; }
inline uint64_t block_instances(const block_data_t& r) { return r.instances; }
inline uint64_t block_instructions(const block_data_t& r) { return r.instructions; }
inline uint16_t block_entry_count(const block_data_t& r) { return r.entry_count; }
inline const callstack_entry_t* block_entries(const block_data_t& r) { return r.entries; }
inline uint8_t block_map_count(const block_data_t& r) { return r.map_count; }
inline map_data_t* const* block_maps(const block_data_t& r) { return r.maps; }

inline uint16_t map_side(const map_data_t& m) { return m.side; }
inline uint16_t map_addr_size(const map_data_t& m) { return m.addr_size; }
inline uint8_t map_scale_shift(const map_data_t& m) { return m.scale_shift; }
inline const uint64_t* map_cells(const map_data_t& m) { return m.cells; }
inline const uint64_t* map_edge_list_1(const map_data_t& m) { return m.edge_list_1; }
inline const uint64_t* map_edge_list_2(const map_data_t& m) { return m.edge_list_2; }

}  // namespace zemlorw1
