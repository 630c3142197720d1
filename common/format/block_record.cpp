/*
 * Appends maps and blocks to a string as the bytes of a result file. Each append first checks the
 * limits and computes the exact size, then grows the string once and fills the new part, every put
 * function returning the position after what it wrote. The computed size must match the bytes put,
 * or the writes would overrun the new part or leave some of it unfilled.
 */
#include "format/block_record.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "format/result_format.h"

namespace zemlo {

static_assert(std::endian::native == std::endian::little,
              "counters are written as they are in memory");

namespace {

// put_map narrows both values to 16 bits, so this has to hold before it is called.
bool map_fits(const MapRecord& map) {
  return map.side <= UINT16_MAX && map.addr_size <= UINT16_MAX;
}

// `count` counters from `values`, zeros past its end.
uint8_t* put_counters(uint8_t* at, std::span<const uint64_t> values, uint64_t count) {
  // A map of side 2 asks for 4 cells; given 3, it gets those and one zero, given 5, the last is
  // dropped.
  const size_t given = static_cast<size_t>(std::min<uint64_t>(values.size(), count));
  // A map of side 0 has no counters, and may have no storage for them.
  if (given > 0) std::memcpy(at, values.data(), given * sizeof(uint64_t));
  std::memset(at + given * sizeof(uint64_t), 0, (count - given) * sizeof(uint64_t));
  return at + count * sizeof(uint64_t);
}

uint8_t* put_map(uint8_t* at, const MapRecord& map) {
  const uint64_t side = map.side;
  at = zres_put_map_head(at, static_cast<uint16_t>(map.side), static_cast<uint16_t>(map.addr_size),
                         map.scale_shift);
  at = put_counters(at, map.cells, side * side);
  at = put_counters(at, map.edge_list_1, side);
  return put_counters(at, map.edge_list_2, side);
}

// The returned pointer holds only until `out` grows again.
uint8_t* grown_by(std::string& out, uint64_t size) {
  const size_t start = out.size();
  out.resize(start + size);
  return reinterpret_cast<uint8_t*>(out.data()) + start;
}

}  // namespace

bool append_map_record(const MapRecord& map, std::string& out) {
  if (!map_fits(map)) return false;
  put_map(grown_by(out, zres_map_size(map.side)), map);
  return true;
}

bool append_block_record(const BlockRecord& block, std::string& out) {
  if (block.name.size() > ZRES_NAME_MAX || block.callstack.size() > UINT16_MAX ||
      block.maps.size() > ZRES_MAX_MAPS) {
    return false;
  }
  const uint16_t name_length = static_cast<uint16_t>(block.name.size());
  // The last byte is the map count. The sum is kept in 64 bits so that a record too large for the
  // 32-bit size field is seen and refused instead of wrapping. A map of side 2 adds 5 + 32 + 32 =
  // 69 bytes.
  uint64_t size = zres_block_head_size(name_length) + ZRES_ENTRY_BYTES * block.callstack.size() + 1;
  for (const MapRecord& map : block.maps) {
    if (!map_fits(map)) return false;
    size += zres_map_size(map.side);
  }
  if (size > UINT32_MAX) return false;

  uint8_t* at = grown_by(out, size);
  at = zres_put_block_head(at, block.id, block.parent_id, block.type, block.name.data(),
                           name_length, block.instances, block.instructions,
                           static_cast<uint16_t>(block.callstack.size()));
  for (const CallstackEntry& entry : block.callstack) {
    at = zres_put_entry(at, entry.value64, entry.value32);
  }
  at = zres_put(at, block.maps.size(), 1);
  for (const MapRecord& map : block.maps) at = put_map(at, map);
  return true;
}

}  // namespace zemlo
