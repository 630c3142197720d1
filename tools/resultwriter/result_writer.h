// Writes result files, for tests, benchmarks and the bundled sample. This is
// the other direction of src/resultfile and is never linked into zemloclient.
//
// The bytes are those of format/result_format.h, which the tool writes too,
// and block records are encoded by format/block_record.h, as merge's writer
// encodes them; docs/result-format.md says what they mean.
#pragma once

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zemlo::tools {

struct MapSpec {
  uint16_t side = 0;
  uint16_t addr_size = 0;
  uint8_t scale_shift = 0;
  std::vector<uint64_t> cells;        // side × side, row by row; empty means all zero
  std::vector<uint64_t> edge_list_1;  // side values; empty means all zero
  std::vector<uint64_t> edge_list_2;  // side values; empty means all zero
};

struct CallstackSpec {
  uint64_t value64 = 0;
  uint32_t value32 = 0;
};

struct BlockSpec {
  uint32_t id = 0;
  uint32_t parent_id = 0;
  uint8_t type = 0;  // 0 site, 1 task, 2 unknown
  std::string name;  // a block named "root" fills the tree's root
  uint64_t instances = 0;
  uint64_t instructions = 0;
  std::vector<CallstackSpec> callstack;
  std::vector<MapSpec> maps;
};

// The block record encoding of `block`, as a data record's inflated content.
std::string encode_block(const BlockSpec& block);
// Appends the map encoding of `map` to `out`.
void encode_map(const MapSpec& map, std::string& out);
// `data` as a zlib stream at `level` (1..9).
std::string compress(std::string_view data, int level);

class ResultFileWriter {
 public:
  // Writes the file version at once.
  explicit ResultFileWriter(std::ostream& out, uint16_t file_version = 1);

  // A string record: 4 key bytes and a text.
  void add_string(std::string_view key, std::string_view text, uint16_t record_version = 0);
  // A data record holding `block`; `level` 0 stores it plain, 1..9 compress it.
  void add_block(const BlockSpec& block, int level = 0, uint16_t record_version = 0);
  // A data record around an already encoded block record.
  void add_encoded_block(std::string_view encoded, int level = 0, uint16_t record_version = 0);
  // A record with every header field chosen by the caller, for malformed files.
  void add_record(uint16_t type, uint16_t record_version, uint32_t stored_size,
                  uint32_t uncompressed_size, std::string_view payload);
  // Raw bytes, for files cut short or otherwise broken.
  void add_bytes(std::string_view bytes);

  bool ok() const { return static_cast<bool>(out_); }

 private:
  std::ostream& out_;
};

// `count` maps of side × side for benchmarks, of address sizes 1, 2, 4, ...
// and scale shifts 0, 1, 2, ...: a tenth of the cells hit, counts from a
// geometric distribution (many small, a few large, as real maps).
std::vector<MapSpec> random_maps(std::mt19937_64& random, uint16_t side, int count);

}  // namespace zemlo::tools
