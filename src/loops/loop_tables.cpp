#include "loops/loop_tables.h"

#include <sqlite3.h>
#include <sys/mman.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <unordered_map>

namespace zemlo {

// How the rows are reproduced.
//
// Content. A row of the blocks statement pairs a block with one of the
// instance's ranges when bb.start_rva >= fr.start_rva and bb.start_rva +
// bb.size <= fr.start_rva + fr.size. When all four values are integers and
// neither sum overflows, SQLite compares them as 64-bit integers, and so does
// this file. Everything else follows SQLite's own rules, which are not
// re-implemented here: a NULL start or size never matches, and a real, a text,
// a blob or a sum that overflows (SQLite turns it into a real) is compared by
// SQLite itself, with the statement's own expressions on the rows in question.
// The joins (branch type, module segment and file) and the column conversions
// (sqlite3_column_int of a rowid, sqlite3_column_text of a name) are done by
// SQLite in the one read of each table, with the statements' own expressions.
//
// Order. No statement asks for an order, so their rows come in the order of
// the nested loops of the plan SQLite picks for them on this database: the
// outermost loop's order first. EXPLAIN QUERY PLAN of the statement as written
// names those loops, outermost first. Recognised, for the blocks statement:
//   - dd_basic_block walked first ("SCAN bb", rowid order, or through an index
//     in that index's order), the branch type by its rowid, the ranges in any
//     way: blocks in that order, each as often as it lies inside one of the
//     instance's ranges (the rows of one block are equal, so the ranges' order
//     does not show);
//   - the ranges walked first, in rowid order ("SCAN fr", or an index on
//     func_inst alone), then the blocks by rowid ("SCAN bb") or through an
//     index ("SEARCH bb USING INDEX x (start_rva>?)"), then the branch type by
//     its rowid: range by range, the blocks in rowid or in that index's order.
//     The index's order is taken from SQLite by reading the blocks through it.
// and for the instances statement: dd_function_instance walked in rowid order
// ("SCAN fi", or an index on function alone), then the segment and the file by
// their rowids. Any other plan, a plan that SQLite may change with the value of
// the id (sqlite_stat4), or a table that cannot be read this way, and the
// statements are run as written, one per loop function and per instance.
namespace {

// Beyond these many row visits for values only SQLite can compare, running the
// statements as written costs no more, and is the plainer way.
constexpr int64_t kOddVisitBudget = 100'000'000;

// The nested loops of a statement's plan, outermost first, as EXPLAIN QUERY
// PLAN words them ("SCAN bb", "SEARCH bt USING INTEGER PRIMARY KEY (rowid=?)").
// Bloom filters only skip rows and are left out. Empty when the plan cannot be
// read or holds anything but plain nested loops (subqueries, sorting, OR over
// several indexes).
std::vector<std::string> plan_loops(sqlite3* db, const std::string& sql, ReadFailure* failure) {
  Statement plan(db, "EXPLAIN QUERY PLAN " + sql, failure);
  std::vector<std::string> loops;
  std::string detail;
  while (plan.next_row()) {
    if (plan.int64_column(1) != 0 || !plan.text_column(3, detail)) return {};
    if (detail.starts_with("BLOOM FILTER ON ")) continue;
    if (!detail.starts_with("SCAN ") && !detail.starts_with("SEARCH ")) return {};
    loops.push_back(detail);
  }
  return loops;
}

// The table alias a plan loop walks: "bb" of "SEARCH bb USING ...".
std::string loop_alias(const std::string& loop) {
  const size_t start = loop.find(' ') + 1;
  const size_t end = loop.find(' ', start);
  return loop.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The index a plan loop walks ("SEARCH bb USING INDEX x (start_rva>?)", also
// COVERING), or nothing for a loop without an index of the database's own.
std::optional<std::string> loop_index(const std::string& loop) {
  for (const char* using_index : {" USING INDEX ", " USING COVERING INDEX "}) {
    const size_t at = loop.find(using_index);
    if (at == std::string::npos) continue;
    const size_t start = at + std::char_traits<char>::length(using_index);
    const size_t end = loop.find(" (", start);
    return loop.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return std::nullopt;
}

std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// Whether `index` orders its table by the one column `column` (then by rowid).
bool is_index_on(sqlite3* db, const std::string& index, const std::string& column,
                 ReadFailure* failure) {
  Statement info(db, "PRAGMA index_info(" + quoted(index) + ")", failure);
  std::vector<std::string> columns;
  std::string name;
  while (info.next_row()) columns.push_back(info.text_column(2, name) ? name : "");
  return columns.size() == 1 && columns[0] == column;
}

// Whether a loop walks `alias` in rowid order: a scan of the table itself, or a
// search through an index on `column` alone, whose equal keys are in rowid
// order.
bool in_rowid_order(sqlite3* db, const std::string& loop, const std::string& alias,
                    const std::string& column, ReadFailure* failure) {
  if (loop == "SCAN " + alias) return true;
  const std::optional<std::string> index = loop_index(loop);
  return loop.starts_with("SEARCH " + alias + " ") && index &&
         loop.ends_with("(" + column + "=?)") && is_index_on(db, *index, column, failure);
}

bool rowid_lookup(const std::string& loop, const std::string& alias) {
  return loop == "SEARCH " + alias + " USING INTEGER PRIMARY KEY (rowid=?)";
}

// With sqlite_stat4 (where SQLite is built to use it) a plan may depend on
// the value of the id in the statement, so one plan does not speak for all.
bool plans_may_vary(sqlite3* db, ReadFailure* failure) {
  if (!sqlite3_compileoption_used("ENABLE_STAT4")) return false;
  Statement stat4(db, "SELECT 1 FROM sqlite_master WHERE name = 'sqlite_stat4'", failure);
  return stat4.next_row();
}

bool add_overflows(int64_t a, int64_t b, int64_t& sum) {
  return __builtin_add_overflow(a, b, &sum);
}

enum class Values { Never, Integers, Odd };

// How the pair (start, size) in columns `start` and `size` compares: never
// (a NULL), as integers (`start_out` and `end_out` set), or only by SQLite.
Values classify(Statement& row, int start, int size, int64_t& start_out, int64_t& end_out) {
  const int start_type = row.column_type(start);
  const int size_type = row.column_type(size);
  if (start_type == SQLITE_NULL || size_type == SQLITE_NULL) return Values::Never;
  if (start_type != SQLITE_INTEGER || size_type != SQLITE_INTEGER) return Values::Odd;
  start_out = row.int64_column(start);
  if (add_overflows(start_out, row.int64_column(size), end_out)) return Values::Odd;
  return Values::Integers;
}

// Asks for `bytes` at `data`, not yet touched, to be backed by huge pages
// where the kernel does so on request: an array of millions of rows then
// costs a page fault per 2 MiB instead of per 4 KiB.
void advise_huge_pages(void* data, size_t bytes) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHugePage - 1);
  if (data && end > start) {
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
}

// About how many rows `table` holds, to make room for them: its largest
// rowid, but no more than its database's bytes could hold (a row takes more
// than 4 bytes of a page). Room that no row fills is never touched and takes
// no memory. 0 when the table cannot be asked.
uint64_t expected_rows(sqlite3* db, const std::string& table) {
  Statement largest(db, "SELECT max(rowid) FROM " + table, nullptr);
  Statement pages(db, "PRAGMA page_count", nullptr);
  Statement page_size(db, "PRAGMA page_size", nullptr);
  if (!largest.next_row() || !pages.next_row() || !page_size.next_row()) return 0;
  const int64_t rowid = largest.int64_column(0);
  const int64_t bytes = pages.int64_column(0) * page_size.int64_column(0);
  if (rowid <= 0 || bytes <= 0) return 0;
  return static_cast<uint64_t>(std::min(rowid, bytes / 4));
}

const char* const kPairMatches =
    " bb.start_rva >= fr.start_rva and bb.start_rva + bb.size <= fr.start_rva + fr.size";

}  // namespace

struct LoopTables::Impl {
  Impl(sqlite3* db_, LoopReading reading_, ReadFailure* failure_)
      : db(db_), reading(reading_), failure(failure_) {}

  sqlite3* db;
  LoopReading reading;
  ReadFailure* failure;

  // --- Instances ---------------------------------------------------------
  struct Instance {
    int64_t function;
    int64_t rowid;
    int64_t start;
    int32_t id;
    uint32_t path;  // index into paths
  };
  std::optional<bool> instances_once;
  std::vector<Instance> instances;     // integer function, by (function, rowid)
  std::vector<Instance> odd_function;  // function neither NULL nor an integer
  std::vector<std::string> paths;

  // --- Blocks and ranges ---------------------------------------------------
  struct Block {
    int64_t rowid;
    int32_t id;
    int32_t next;
    int32_t jump;
    BranchKind kind;
  };
  struct Span {
    int64_t start;
    int64_t end;
    uint32_t position;  // into blocks
  };
  struct Range {
    int64_t func_inst;
    int64_t rowid;
    int64_t start;
    int64_t end;
    bool odd;  // start or size only SQLite can compare
  };
  std::optional<bool> blocks_once;
  bool ranges_outer = false;
  std::vector<Block> blocks;                           // in the order the plan walks them
  std::vector<Span> spans;                             // size >= 0, by start
  std::vector<Span> backwards;                         // size < 0
  std::vector<uint32_t> odd_blocks;                    // start or size only SQLite can compare
  std::vector<std::pair<int64_t, uint32_t>> by_rowid;  // built when SQLite names blocks
  std::unordered_map<int64_t, std::vector<uint32_t>> odd_blocks_in_range;  // by range rowid
  std::vector<Range> ranges;     // integer func_inst, by (func_inst, rowid)
  std::vector<Range> odd_owner;  // func_inst neither NULL nor an integer

  bool decide_instances();
  bool load_instances();
  std::vector<LoopInstance> fast_instances(int32_t loop_function_id);

  bool decide_blocks();
  bool load_blocks(const std::optional<std::string>& index);
  bool load_ranges();
  bool match_odd_blocks();
  std::vector<Range> instance_ranges(int32_t instance_id);
  void blocks_in_range(const Range& range, std::vector<uint32_t>& positions);
  std::optional<uint32_t> position_of(int64_t rowid);
  std::vector<LoopBlockRow> fast_blocks(int32_t instance_id);
};

// --- Instances -------------------------------------------------------------

bool LoopTables::Impl::decide_instances() {
  if (reading != LoopReading::Fast || plans_may_vary(db, failure)) return false;
  const std::vector<std::string> loops = plan_loops(db, instances_sql(1), failure);
  if (loops.size() != 3 || !in_rowid_order(db, loops[0], "fi", "function", failure) ||
      !rowid_lookup(loops[1], "ms") || !rowid_lookup(loops[2], "mf")) {
    return false;
  }
  return load_instances();
}

bool LoopTables::Impl::load_instances() {
  // The instances statement's joins, as outer joins so that every instance is
  // read once; one without a segment, file or path gives no row there and is
  // dropped here.
  const std::string sql =
      "SELECT fi.rowid, fi.start_rva, mf.bin_located_path, fi.function "
      "FROM dd_function_instance fi LEFT JOIN dd_module_segment ms ON fi.mod_seg = ms.rowid "
      "LEFT JOIN dd_module_file mf ON ms.mod_file = mf.rowid";
  Statement rows(db, sql, failure);
  std::unordered_map<std::string, uint32_t> path_index;
  std::string path;
  while (rows.next_row()) {
    if (!rows.text_column(2, path)) continue;
    const int type = rows.column_type(3);
    if (type == SQLITE_NULL) continue;  // function = N is never true
    auto [at, added] = path_index.try_emplace(path, static_cast<uint32_t>(paths.size()));
    if (added) paths.push_back(path);
    const Instance instance{rows.int64_column(3), rows.int64_column(0), rows.int64_column(1),
                            rows.int32_column(0), at->second};
    (type == SQLITE_INTEGER ? instances : odd_function).push_back(instance);
  }
  if (failure->failed() || !rows.prepared()) return false;
  std::sort(instances.begin(), instances.end(), [](const Instance& a, const Instance& b) {
    return a.function != b.function ? a.function < b.function : a.rowid < b.rowid;
  });
  return true;
}

std::vector<LoopInstance> LoopTables::Impl::fast_instances(int32_t loop_function_id) {
  std::vector<Instance> found;
  for (auto at = std::lower_bound(
           instances.begin(), instances.end(), int64_t{loop_function_id},
           [](const Instance&instance, int64_t id) { return instance.function < id; });
       at != instances.end() && at->function == loop_function_id; ++at) {
    found.push_back(*at);
  }
  if (!odd_function.empty()) {
    // SQLite decides whether a real or a text equals the id, with the
    // statement's own comparison.
    Statement check(
        db, "SELECT 1 FROM dd_function_instance fi WHERE fi.rowid = ?1 AND function = ?2", failure);
    for (const Instance& instance : odd_function) {
      check.reset();
      check.bind_int64(1, instance.rowid);
      check.bind_int64(2, loop_function_id);
      if (check.next_row()) found.push_back(instance);
    }
    std::sort(found.begin(), found.end(),
              [](const Instance& a, const Instance& b) { return a.rowid < b.rowid; });
  }
  std::vector<LoopInstance> result;
  result.reserve(found.size());
  for (const Instance& instance : found) {
    result.push_back(
        {paths[instance.path], static_cast<uint64_t>(instance.start), {}, instance.id});
  }
  return result;
}

// --- Blocks ----------------------------------------------------------------

bool LoopTables::Impl::decide_blocks() {
  if (reading != LoopReading::Fast || plans_may_vary(db, failure)) return false;
  const std::vector<std::string> loops = plan_loops(db, blocks_sql(1), failure);
  if (loops.size() != 3) return false;
  int bb = -1, bt = -1, fr = -1;
  for (int i = 0; i < 3; ++i) {
    const std::string alias = loop_alias(loops[i]);
    int& slot = alias == "bb" ? bb : alias == "bt" ? bt : fr;
    if (slot >= 0 || (alias != "bb" && alias != "bt" && alias != "fr")) return false;
    slot = i;
  }
  if (bb < 0 || bt < 0 || fr < 0 || bt < bb || !rowid_lookup(loops[bt], "bt")) return false;

  std::optional<std::string> index;
  if (loops[bb] != "SCAN bb") {
    index = loop_index(loops[bb]);
    if (!index) return false;
  }
  ranges_outer = fr < bb;
  if (ranges_outer && !in_rowid_order(db, loops[fr], "fr", "func_inst", failure)) return false;
  return load_blocks(index) && load_ranges() && match_odd_blocks();
}

bool LoopTables::Impl::load_blocks(const std::optional<std::string>& index) {
  // The blocks statement's join with the branch types, as an outer join so that
  // every block is read once; a block without a type or name gives no row
  // there and is dropped here. Read in the order the statement walks them.
  const std::string sql =
      "SELECT bb.rowid, bb.start_rva, bb.size, bb.next_bb, bb.jump_target_bb, bt.name "
      "FROM dd_basic_block bb" +
      (index ? " INDEXED BY " + quoted(*index) : std::string()) +
      " LEFT JOIN dd_branch_type bt ON bb.branch_type = bt.rowid";
  const std::vector<std::string> loops = plan_loops(db, sql, failure);
  // bt is found by its rowid whatever the plan, so only the walk of bb matters.
  const bool walks_as_planned =
      !loops.empty() && (index ? loops[0].starts_with("SCAN bb ") && loop_index(loops[0]) == index
                               : loops[0] == "SCAN bb");
  if (!walks_as_planned) return false;

  // Room for every row at once: grown by doubling, the arrays are copied and
  // touched twice over, which cost as much as reading the table.
  const uint64_t expected = expected_rows(db, "dd_basic_block");
  blocks.reserve(expected);
  spans.reserve(expected);
  advise_huge_pages(blocks.data(), blocks.capacity() * sizeof(Block));
  advise_huge_pages(spans.data(), spans.capacity() * sizeof(Span));
  Statement rows(db, sql, failure);
  std::string name;
  while (rows.next_row()) {
    if (!rows.text_column(5, name)) continue;
    int64_t start = 0, end = 0;
    const Values values = classify(rows, 1, 2, start, end);
    if (values == Values::Never) continue;
    const auto position = static_cast<uint32_t>(blocks.size());
    blocks.push_back({rows.int64_column(0), rows.int32_column(0), rows.int32_column(3),
                      rows.int32_column(4), branch_kind_from_name(name)});
    if (values == Values::Odd) {
      odd_blocks.push_back(position);
    } else {
      (end >= start ? spans : backwards).push_back({start, end, position});
    }
  }
  if (failure->failed() || !rows.prepared()) return false;
  if (blocks.size() > UINT32_MAX) return false;
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start < b.start; });
  return true;
}

bool LoopTables::Impl::load_ranges() {
  Statement rows(db,
                 "SELECT fr.rowid, fr.func_inst, fr.start_rva, fr.size FROM dd_function_range fr",
                 failure);
  int64_t odd_ranges = 0;
  while (rows.next_row()) {
    const int owner_type = rows.column_type(1);
    if (owner_type == SQLITE_NULL) continue;  // func_inst = N is never true
    Range range{rows.int64_column(1), rows.int64_column(0), 0, 0, false};
    const Values values = classify(rows, 2, 3, range.start, range.end);
    if (values == Values::Never) continue;
    range.odd = values == Values::Odd;
    odd_ranges += range.odd;
    (owner_type == SQLITE_INTEGER ? ranges : odd_owner).push_back(range);
  }
  if (failure->failed() || !rows.prepared()) return false;
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
    return a.func_inst != b.func_inst ? a.func_inst < b.func_inst : a.rowid < b.rowid;
  });
  // Each odd range costs SQLite a walk over the blocks, each odd block one over
  // the ranges, each range of odd owner one look per instance (of which there
  // are about as many as ranges).
  const auto block_count = static_cast<int64_t>(blocks.size());
  const auto range_count = static_cast<int64_t>(ranges.size() + odd_owner.size());
  return odd_ranges * block_count + static_cast<int64_t>(odd_blocks.size()) * range_count +
             static_cast<int64_t>(odd_owner.size()) * range_count <=
         kOddVisitBudget;
}

// Which ranges each block that only SQLite can compare lies in, asked once per
// such block with the statement's own comparison.
bool LoopTables::Impl::match_odd_blocks() {
  if (odd_blocks.empty()) return true;
  Statement matches(db,
                    std::string("SELECT fr.rowid FROM dd_basic_block bb, dd_function_range fr "
                                "WHERE bb.rowid = ?1 and") +
                        kPairMatches,
                    failure);
  for (uint32_t position : odd_blocks) {
    matches.reset();
    matches.bind_int64(1, blocks[position].rowid);
    while (matches.next_row()) odd_blocks_in_range[matches.int64_column(0)].push_back(position);
  }
  return !failure->failed() && matches.prepared();
}

std::optional<uint32_t> LoopTables::Impl::position_of(int64_t rowid) {
  if (by_rowid.empty()) {
    by_rowid.reserve(blocks.size());
    for (uint32_t i = 0; i < blocks.size(); ++i) by_rowid.emplace_back(blocks[i].rowid, i);
    std::sort(by_rowid.begin(), by_rowid.end());
  }
  auto at = std::lower_bound(by_rowid.begin(), by_rowid.end(), std::make_pair(rowid, uint32_t{0}));
  if (at == by_rowid.end() || at->first != rowid) return std::nullopt;
  return at->second;
}

std::vector<LoopTables::Impl::Range> LoopTables::Impl::instance_ranges(int32_t instance_id) {
  std::vector<Range> found;
  for (auto at = std::lower_bound(ranges.begin(), ranges.end(), int64_t{instance_id},
                                  [](const Range&r, int64_t id) { return r.func_inst < id; });
       at != ranges.end() && at->func_inst == instance_id; ++at) {
    found.push_back(*at);
  }
  if (!odd_owner.empty()) {
    Statement check(db,
                    "SELECT 1 FROM dd_function_range fr WHERE fr.rowid = ?1 and fr.func_inst = ?2",
                    failure);
    for (const Range& range : odd_owner) {
      check.reset();
      check.bind_int64(1, range.rowid);
      check.bind_int64(2, instance_id);
      if (check.next_row()) found.push_back(range);
    }
    std::sort(found.begin(), found.end(),
              [](const Range& a, const Range& b) { return a.rowid < b.rowid; });
  }
  return found;
}

// Appends the positions of the blocks inside `range`, ascending.
void LoopTables::Impl::blocks_in_range(const Range& range, std::vector<uint32_t>& positions) {
  const size_t first = positions.size();
  if (range.odd) {
    Statement matches(db,
                      std::string("SELECT bb.rowid FROM dd_basic_block bb, dd_function_range fr "
                                  "WHERE fr.rowid = ?1 and") +
                          kPairMatches,
                      failure);
    matches.bind_int64(1, range.rowid);
    while (matches.next_row()) {
      if (std::optional<uint32_t> position = position_of(matches.int64_column(0))) {
        positions.push_back(*position);
      }
    }
  } else {
    // A block of size >= 0 ends at or after its start, so one that ends by the
    // range's end also starts by it.
    for (auto at = std::lower_bound(spans.begin(), spans.end(), range.start,
                                    [](const Span&s, int64_t start) { return s.start < start; });
         at != spans.end() && at->start <= range.end; ++at) {
      if (at->end <= range.end) positions.push_back(at->position);
    }
    for (const Span& span : backwards) {
      if (span.start >= range.start && span.end <= range.end) positions.push_back(span.position);
    }
    if (auto odd = odd_blocks_in_range.find(range.rowid); odd != odd_blocks_in_range.end()) {
      positions.insert(positions.end(), odd->second.begin(), odd->second.end());
    }
  }
  std::sort(positions.begin() + static_cast<std::ptrdiff_t>(first), positions.end());
}

std::vector<LoopBlockRow> LoopTables::Impl::fast_blocks(int32_t instance_id) {
  std::vector<uint32_t> positions;
  for (const Range& range : instance_ranges(instance_id)) blocks_in_range(range, positions);
  if (!ranges_outer) std::sort(positions.begin(), positions.end());
  std::vector<LoopBlockRow> records;
  records.reserve(positions.size());
  for (uint32_t position : positions) {
    const Block& block = blocks[position];
    records.push_back({block.id, block.kind, block.next, block.jump});
  }
  return records;
}

// --- LoopTables --------------------------------------------------------------

LoopTables::LoopTables(sqlite3* db, LoopReading reading, ReadFailure* failure)
    : impl_(std::make_unique<Impl>(db, reading, failure)) {}

LoopTables::~LoopTables() = default;

std::vector<LoopInstance> LoopTables::instances(int32_t loop_function_id) {
  Impl& impl = *impl_;
  if (!impl.instances_once) {
    impl.instances_once = impl.decide_instances();
    if (!*impl.instances_once) {
      impl.instances = {};
      impl.odd_function = {};
      impl.paths = {};
    }
  }
  if (impl.failure->failed()) return {};
  if (*impl.instances_once) return impl.fast_instances(loop_function_id);
  return read_loop_instances(impl.db, loop_function_id, impl.failure);
}

std::vector<LoopBlockRow> LoopTables::blocks(int32_t function_instance_id) {
  Impl& impl = *impl_;
  if (!impl.blocks_once) {
    impl.blocks_once = impl.decide_blocks();
    if (!*impl.blocks_once) {
      impl.blocks = {};
      impl.spans = {};
      impl.backwards = {};
      impl.odd_blocks = {};
      impl.odd_blocks_in_range = {};
      impl.ranges = {};
      impl.odd_owner = {};
    }
  }
  if (impl.failure->failed()) return {};
  if (*impl.blocks_once) return impl.fast_blocks(function_instance_id);
  return read_loop_blocks(impl.db, function_instance_id, impl.failure);
}

bool LoopTables::instances_read_once() const { return impl_->instances_once.value_or(false); }
bool LoopTables::blocks_read_once() const { return impl_->blocks_once.value_or(false); }

namespace {

// A module path of `instance` (its own or an exit's) that holds a line break:
// written into the loops file, it would end the line and start another.
const std::string* path_with_line_break(const LoopInstance& instance) {
  if (instance.module_path.find('\n') != std::string::npos) return &instance.module_path;
  for (const LoopExit& exit : instance.exits) {
    if (exit.module_path.find('\n') != std::string::npos) return &exit.module_path;
  }
  return nullptr;
}

// `path` for a message of one line: a line break shown as \n.
std::string shown_path(const std::string& path) {
  std::string shown;
  for (char c : path) {
    if (c == '\n') {
      shown += "\\n";
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

bool write_loops(sqlite3* db, const std::string& function_name, LoopReading reading,
                 LoopDefinitionsFile& file, ReadFailure& failure) {
  const std::vector<int32_t> loop_function_ids =
      find_loop_function_ids(db, function_name, &failure);
  LoopTables tables(db, reading, &failure);
  BlockDetailsReader details(db);
  for (size_t loop_number = 0; loop_number < loop_function_ids.size(); ++loop_number) {
    if (failure.failed()) return false;
    // One loop function's instances at a time, written before the next is read.
    std::vector<LoopInstance> instances = tables.instances(loop_function_ids[loop_number]);
    for (LoopInstance& instance : instances) {
      if (failure.failed()) return false;
      instance.exits =
          find_loop_exits(details, tables.blocks(instance.function_instance_id), &failure);
      if (failure.failed()) return false;
      if (const std::string* path = path_with_line_break(instance)) {
        std::cerr << "dbscan: left out loop instance " << instance.function_instance_id
                  << ": its module path \"" << shown_path(*path)
                  << "\" holds a line break, which no line of a loops file can hold\n";
        continue;
      }
      file.write_loop_group(instance.module_path, instance.start_address, instance.exits,
                            loop_number);
    }
  }
  return !failure.failed();
}

}  // namespace zemlo
