// The string records of a result file that zemloclient reads: what the tool
// wrote about the run (zrun), about each block (zbst, zloc), about the
// callstacks (zmod, zfrm), about the data objects (zobj, zobc), and the
// record that ends a complete file (zend). docs/result-format.md says what each holds. Every text
// but zmod's is a list of "<name>=<value>" lines; a field that is missing was not measured. Each
// record keeps all its fields as they were written, in order, beside the
// values of those this reader knows; records of keys it does not know are
// kept whole. What a reader passes on loses nothing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemlo {

// One "<name>=<value>" line of a record's text.
struct RecordField {
  std::string name;
  std::string value;
  bool operator==(const RecordField&) const = default;
};

// The lines of `text` that hold a name and a '=', in order; the value is the
// rest of the line after the first '='.
std::vector<RecordField> parse_fields(std::string_view text);

// The value of the first field named `name`, or null.
const std::string* find_field(const std::vector<RecordField>& fields, std::string_view name);

// A number as the records write it: decimal, or hexadecimal after "0x";
// nothing for any other text (a sign, spaces, or more than 64 bits).
std::optional<uint64_t> parse_number(std::string_view text);

// The run (zrun).
struct RunInfo {
  std::string tool;  // "zemlo <version>"
  std::optional<uint64_t> pid;
  std::optional<uint64_t> parent_pid;
  std::optional<uint64_t> rank;  // the MPI rank, when the launcher gave one
  std::string program;
  std::string started;  // "exec" or "fork"
  std::optional<uint64_t> map_side;
  // True when every block's counts and maps include those of its nested
  // blocks.
  std::optional<bool> inclusive;
  // A merge's sums that went past 2^64 - 1 and stopped there, by kind
  // ("cells", "counts", "figures"), comma separated; empty when none did.
  std::string saturated;
  std::vector<RecordField> fields;  // all of them, as written
};

// A step between consecutive accesses of one instruction, and how many
// accesses took it.
struct StrideCount {
  int64_t step = 0;
  uint64_t accesses = 0;
  bool operator==(const StrideCount&) const = default;
};

// The figures of one block (zbst), its nested blocks included.
struct BlockFigures {
  std::optional<uint64_t> loads;
  std::optional<uint64_t> load_bytes;
  std::optional<uint64_t> stores;
  std::optional<uint64_t> store_bytes;
  std::optional<uint64_t> lines;    // distinct 64-byte lines touched
  std::optional<bool> lines_exact;  // false: `lines` is a lower bound
  std::optional<uint64_t> stride_unit;
  std::optional<uint64_t> stride_constant;
  std::optional<uint64_t> stride_irregular;
  std::optional<uint64_t> stride_none;
  std::vector<StrideCount> stride_top;  // most frequent first; empty when not measured
  std::optional<uint64_t> threads;
  std::optional<uint64_t> shared_lines;
  std::optional<uint64_t> shared_written_lines;
  std::vector<RecordField> fields;  // all of them, as written
};

// Where one block is in the program's code (zloc).
struct BlockPlace {
  std::string function;  // demangled, without parameters
  std::string symbol;
  std::string module;               // path
  std::optional<uint64_t> address;  // module-relative
  std::string file;
  std::optional<uint64_t> line;
  std::vector<RecordField> fields;  // all of them, as written
};

// One callstack frame, symbolized (zfrm).
struct Frame {
  std::optional<uint64_t> module;   // the number of a zmod record
  std::optional<uint64_t> address;  // module-relative
  std::string function;
  std::string file;
  std::optional<uint64_t> line;
  std::vector<RecordField> fields;  // all of them, as written
};

// The end of a complete file (zend).
struct EndRecord {
  std::optional<uint64_t> blocks;   // data records the writer wrote
  std::vector<RecordField> fields;  // all of them, as written
};

// A record about one block: the id its `block` field names (nothing when it
// names none it can read) and what it says.
template <typename What>
struct AboutBlock {
  std::optional<uint64_t> block;
  What what;
};

// "<step>:<accesses>,..." with signed steps; nothing when any part is not.
std::optional<std::vector<StrideCount>> parse_strides(std::string_view text);

RunInfo parse_run(std::string_view text);
AboutBlock<BlockFigures> parse_block_figures(std::string_view text);
AboutBlock<BlockPlace> parse_block_place(std::string_view text);
Frame parse_frame(std::string_view text);
EndRecord parse_end(std::string_view text);
// "<number> <path>" (zmod); nothing when it does not start with a number.
std::optional<std::pair<uint64_t, std::string>> parse_module(std::string_view text);

// The data objects of a run (zobj) and each block's accesses by object
// (zobc): globals, heap and mmap allocation sites, thread stacks, mappings
// and the objects the tool did not count one by one (src/model/
// object_records.h works with them). A file without these records has no
// objects, and every report shows it as it did before.
// The kinds an object record names; an object of any other kind is passed
// over, as a record of an unknown key is.
enum class ObjectKind { kGlobal, kHeap, kMmap, kStack, kMapping, kOther };

// A frame of an allocation callstack: a module number (zmod) and an address
// relative to that module.
struct ObjectFrame {
  uint64_t module = 0;
  uint64_t address = 0;
  bool operator==(const ObjectFrame&) const = default;
};

// One data object (zobj).
struct DataObject {
  uint64_t id = 0;
  ObjectKind kind = ObjectKind::kOther;
  std::string name;
  std::optional<uint64_t> module;   // the number of a zmod record
  std::optional<uint64_t> address;  // global: module-relative start
  std::optional<uint64_t> size;
  std::vector<ObjectFrame> frames;  // heap and mmap: innermost first
  std::string file;                 // the site's or the declaration's place
  std::optional<uint64_t> line;
  std::optional<uint64_t> allocations;
  std::optional<uint64_t> bytes;
  std::optional<uint64_t> peak_bytes;
  std::optional<uint64_t> thread;
  // Where it lay in the run's memory, where the tool says so (an optional
  // field): [begin, end) address ranges, ascending.
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  std::vector<RecordField> fields;  // all of them, as written
};

// An object record; nothing when it names no id or no kind this reader
// knows.
std::optional<DataObject> parse_object(std::string_view text);

// One object's accesses within one block, nested blocks included.
struct ObjectCount {
  uint64_t object = 0;  // a DataObject's id
  uint64_t loads = 0;
  uint64_t stores = 0;
  uint64_t load_bytes = 0;
  uint64_t store_bytes = 0;
  std::optional<uint64_t> lines;
  std::vector<StrideCount> stride_top;
  // Loads and stores, or 2^64 - 1 when they add up past it.
  uint64_t accesses() const { return loads + stores < loads ? UINT64_MAX : loads + stores; }
};

// A block's accesses by object, by object id.
struct BlockObjects {
  std::vector<ObjectCount> counts;
  uint64_t objects_left_out = 0;  // objects the tool folded into "other objects"
};

// What one zobc record says: its block, its counts in the order written, and
// how many of its lines could not be read.
struct ObjectCountsRecord {
  std::optional<uint64_t> block;
  std::vector<ObjectCount> counts;
  std::optional<uint64_t> objects_left_out;
  uint64_t lines_passed_over = 0;
};

ObjectCountsRecord parse_object_counts(std::string_view text);

// What a result file says besides its blocks; the records about one block
// hang on the block.
struct RunRecords {
  std::optional<RunInfo> run;  // the first zrun record
  std::optional<EndRecord> end;
  std::map<uint64_t, std::string> modules;  // zmod: number → path
  // zfrm by (module number, address), as callstack entries name them
  // (value32, value64).
  std::map<std::pair<uint64_t, uint64_t>, Frame> frames;
  // zobj by id: the first record of each id.
  std::map<uint64_t, DataObject> objects;
  // Records of keys this reader does not know: key and text, in file order.
  std::vector<std::pair<std::string, std::string>> unknown;
};

}  // namespace zemlo
