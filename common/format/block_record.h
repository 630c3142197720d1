// A block record of a result file (docs/result-format.md), as the C++
// writers give it: merge's writer (src/merge/result_writer.cpp) and the
// test writer (tools/resultwriter). The collector's tool writes the same
// bytes with the C helpers of result_format.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zemlo {

// One callstack entry of a block: what the tool recorded for one frame.
struct CallstackEntry {
  uint64_t value64 = 0;
  uint32_t value32 = 0;
};

// One map of a block record. A span shorter than the map's side asks for it
// (side x side cells, side values in each edge list) is written as if
// padded with zeros; a longer one is cut.
struct MapRecord {
  uint32_t side = 0;
  uint32_t addr_size = 0;
  uint8_t scale_shift = 0;
  std::span<const uint64_t> cells;  // side x side, row by row
  std::span<const uint64_t> edge_list_1;
  std::span<const uint64_t> edge_list_2;
};

// One block record.
struct BlockRecord {
  uint32_t id = 0;
  uint32_t parent_id = 0;
  uint8_t type = 0;
  std::string_view name;
  uint64_t instances = 0;
  uint64_t instructions = 0;
  std::span<const CallstackEntry> callstack;
  std::span<const MapRecord> maps;
};

// Appends the block's record, as a data record holds it before deflating,
// to `out`. False, with `out` unchanged, when the block does not fit the
// format: a longer name, more entries or maps, or a wider map than it holds,
// or a record of more than 2^32 - 1 bytes.
bool append_block_record(const BlockRecord& block, std::string& out);

// Appends one map as a block record holds it; false, with `out` unchanged,
// when its side or address size does not fit 16 bits.
bool append_map_record(const MapRecord& map, std::string& out);

}  // namespace zemlo
