// Writes result files, for tests, benchmarks and the bundled sample. This is
// the other direction of src/resultfile and is never linked into zemloclient.
//
// The bytes are those of format/result_format.h, which the tool writes too,
// and block records are encoded by format/block_record.h, as merge's writer
// encodes them; docs/result-format.md says what they mean.
#pragma once

#include <cstdint>
#include <optional>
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

// A data object (a zobj record); every field but `id` and `kind` is left out
// when empty.
struct ObjectSpec {
  uint64_t id = 0;
  std::string kind;  // global, heap, mmap, stack, mapping, other
  std::string name;
  std::optional<uint64_t> module;
  std::optional<uint64_t> address;
  std::optional<uint64_t> size;
  std::string frames;  // "<module>:0x<address>,..."
  std::string file;
  std::optional<uint64_t> line;
  std::optional<uint64_t> allocations;
  std::optional<uint64_t> bytes;
  std::optional<uint64_t> peak_bytes;
  std::optional<uint64_t> thread;
};

// One object's line of a block's counts (zobc).
struct ObjectCountSpec {
  uint64_t object = 0;
  uint64_t loads = 0;
  uint64_t stores = 0;
  uint64_t load_bytes = 0;
  uint64_t store_bytes = 0;
  std::optional<uint64_t> lines;
  std::string stride_top;  // "<step>:<accesses>,..."; empty for none
};

inline ObjectSpec object_spec(uint64_t id, std::string kind, std::string name) {
  ObjectSpec spec;
  spec.id = id;
  spec.kind = std::move(kind);
  spec.name = std::move(name);
  return spec;
}

// The lines of a zobc record: object id, loads, stores, load bytes, store
// bytes.
inline ObjectCountSpec count_spec(uint64_t object, uint64_t loads, uint64_t stores,
                                  uint64_t load_bytes, uint64_t store_bytes) {
  ObjectCountSpec spec;
  spec.object = object;
  spec.loads = loads;
  spec.stores = stores;
  spec.load_bytes = load_bytes;
  spec.store_bytes = store_bytes;
  return spec;
}

// The texts of the records.
std::string object_text(const ObjectSpec& object);
std::string object_counts_text(uint32_t block, const std::vector<ObjectCountSpec>& counts,
                               std::optional<uint64_t> objects_left_out = std::nullopt);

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
  // A zobj record; a zobc record of `block`'s counts.
  void add_object(const ObjectSpec& object) { add_string("zobj", object_text(object)); }
  void add_object_counts(uint32_t block, const std::vector<ObjectCountSpec>& counts,
                         std::optional<uint64_t> objects_left_out = std::nullopt) {
    add_string("zobc", object_counts_text(block, counts, objects_left_out));
  }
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
