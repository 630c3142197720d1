/*
 * Works out, by SQL queries on an open analysis database, where the loops of a function lie and at
 * which addresses control leaves them. Ids found by find_loop_function_ids go one at a time to
 * collect_loop_instances, which reads the instances, then the blocks inside each instance's
 * ranges, and turns block successors into exits. BlockDetailsReader supplies the module path and
 * addresses for each exit. Read errors travel through the optional ReadFailure: rows gathered
 * before the error are still returned, so a caller must look at it before taking a result as
 * complete. Separate checks tell whether the schema has what the queries need.
 */
#include "loops/loop_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <set>

#include "loops/sqlite_statement.h"

namespace zemlo {

namespace {

// The details of one block, its id bound as ?1.
constexpr std::string_view kBlockDetailsSql =
    "SELECT bb.start_rva, bb.last_instr_rva, mf.bin_located_path FROM dd_basic_block bb "
    "INNER JOIN dd_module_segment ms ON bb.mod_seg = ms.rowid "
    "INNER JOIN dd_module_file mf ON ms.mod_file = mf.rowid WHERE bb.rowid = ?1";

// Appends the exit at `block_id` (its start, or for a return its last
// instruction), or reports why it cannot.
void add_exit(BlockDetailsReader& reader, int32_t block_id, const char* exit_kind,
              bool at_last_instruction, std::vector<LoopExit>& exits, ReadFailure* failure) {
  BlockDetails details;
  if (!reader.read(block_id, details, failure)) {
    // A recorded read failure is left for the caller to report. The warning below is for a block
    // without usable details, and the scan goes on after it.
    if (failure && failure->failed()) return;
    std::cerr << "Failed to read basic block (id=" << block_id
              << ") details from dd_basic_block table. Skipping loop potential exit '" << exit_kind
              << "'.\n";
    return;
  }
  exits.push_back({std::move(details.module_path),
                   at_last_instruction ? details.last_instr_address : details.start_address});
}

}  // namespace

// The tables and columns the statements read.
struct TableColumns {
  const char* table;
  std::vector<const char*> columns;
};

// Keep this list in step with the SQL in this file. Column names are written in lower case because
// they are looked up among lowercased names.
const TableColumns kColumnsRead[] = {
    {"dd_function", {"rowid", "name"}},
    {"dd_function_instance", {"rowid", "function", "start_rva", "mod_seg"}},
    {"dd_function_range", {"func_inst", "start_rva", "size"}},
    {"dd_module_segment", {"rowid", "mod_file"}},
    {"dd_module_file", {"rowid", "bin_located_path"}},
    {"dd_basic_block",
     {"rowid", "start_rva", "size", "last_instr_rva", "next_bb", "jump_target_bb", "branch_type",
      "mod_seg"}},
    {"dd_branch_type", {"rowid", "name"}},
};

// SQLite compares names without regard to the case of ASCII letters.
std::string lowercase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::vector<std::string> missing_tables_and_columns(sqlite3* db) {
  std::vector<std::string> missing;
  for (const TableColumns& read : kColumnsRead) {
    const std::string table = read.table;
    Statement info(db, "PRAGMA table_info(" + table + ")", nullptr);
    std::set<std::string> columns;
    std::string name;
    while (info.next_row()) {
      if (info.text_column(1, name)) columns.insert(lowercase(name));
    }
    if (columns.empty()) {
      missing.push_back("the database has no table " + table);
      continue;
    }
    for (const char* column : read.columns) {
      if (columns.count(column)) continue;
      // Every table has a rowid unless it is declared WITHOUT ROWID.
      if (std::string(column) == "rowid" &&
          Statement(db, "SELECT rowid FROM " + table, nullptr).prepared()) {
        continue;
      }
      missing.push_back("the table " + table + " has no column " + column);
    }
  }
  return missing;
}

std::string instances_sql(int32_t loop_function_id) {
  return "SELECT fi.rowid, fi.start_rva, mf.bin_located_path FROM dd_function_instance fi "
         "INNER JOIN dd_module_segment ms ON fi.mod_seg = ms.rowid "
         "INNER JOIN dd_module_file mf ON ms.mod_file = mf.rowid WHERE function = " +
         std::to_string(loop_function_id);
}

// A block counts only when it lies wholly inside a range, and its end may touch the range's end.
// With a range at 100 of size 50, a block at 140 of size 10 ends at 150 and is kept, while one of
// size 11 is not.
std::string blocks_sql(int32_t function_instance_id) {
  return "SELECT bb.rowid, bb.next_bb, bb.jump_target_bb, bt.name FROM dd_basic_block bb "
         "inner join dd_branch_type bt on bb.branch_type = bt.rowid, dd_function_range fr "
         "WHERE fr.func_inst = " +
         std::to_string(function_instance_id) +
         " and bb.start_rva >= fr.start_rva and bb.start_rva + bb.size <= fr.start_rva + "
         "fr.size";
}

BranchKind branch_kind_from_name(const std::string& name) {
  if (name == "%Cond") return BranchKind::Cond;
  if (name == "%Uncond") return BranchKind::Uncond;
  if (name == "%Call") return BranchKind::Call;
  if (name == "%Ret") return BranchKind::Ret;
  return BranchKind::None;
}

bool has_last_instr_rva_column(sqlite3* db, ReadFailure* failure) {
  Statement statement(db, "PRAGMA table_info(dd_basic_block)", failure);
  std::string column_name;
  while (statement.next_row()) {
    if (statement.text_column(1, column_name) && column_name == "last_instr_rva") return true;
  }
  return false;
}

std::vector<int32_t> find_loop_function_ids(sqlite3* db, const std::string& function_name,
                                            ReadFailure* failure) {
  std::vector<int32_t> ids;
  Statement statement(db, "SELECT rowid FROM dd_function WHERE name LIKE ?", failure);
  // For the function name "foo" the pattern is "{loop}%foo", which matches "{loop}foo" as well as
  // "{loop}_12_foo". A % or _ inside the function name also acts as a LIKE wildcard.
  statement.bind_text(1, "{loop}%" + function_name);
  while (statement.next_row()) ids.push_back(statement.int32_column(0));
  return ids;
}

std::vector<LoopInstance> read_loop_instances(sqlite3* db, int32_t loop_function_id,
                                              ReadFailure* failure) {
  std::vector<LoopInstance> instances;
  Statement statement(db, instances_sql(loop_function_id), failure);
  // Reused for every row and copied into the result; its exits are never filled here, so each copy
  // starts with none.
  LoopInstance instance;
  while (statement.next_row()) {
    if (!statement.text_column(2, instance.module_path)) continue;
    instance.function_instance_id = statement.int32_column(0);
    instance.start_address = static_cast<uint64_t>(statement.int64_column(1));
    instances.push_back(instance);
  }
  return instances;
}

std::vector<LoopBlockRow> read_loop_blocks(sqlite3* db, int32_t function_instance_id,
                                           ReadFailure* failure) {
  std::vector<LoopBlockRow> blocks;
  Statement statement(db, blocks_sql(function_instance_id), failure);
  std::string name;
  while (statement.next_row()) {
    if (!statement.text_column(3, name)) continue;
    blocks.push_back({statement.int32_column(0), branch_kind_from_name(name),
                      statement.int32_column(1), statement.int32_column(2)});
  }
  return blocks;
}

std::vector<LoopExit> find_loop_exits(sqlite3* db, const std::vector<LoopBlockRow>& blocks,
                                      ReadFailure* failure) {
  BlockDetailsReader reader(db);
  return find_loop_exits(reader, blocks, failure);
}

std::vector<LoopExit> find_loop_exits(BlockDetailsReader& reader,
                                      const std::vector<LoopBlockRow>& blocks,
                                      ReadFailure* failure) {
  // A sorted copy of the ids makes the membership test a binary search, while `blocks` keeps its
  // row order, which decides the order of the exits. Repeated ids do no harm here.
  std::vector<int32_t> in_loop;
  in_loop.reserve(blocks.size());
  for (const LoopBlockRow& block : blocks) in_loop.push_back(block.id);
  std::sort(in_loop.begin(), in_loop.end());
  auto leaves_loop = [&](int32_t id) {
    return id != -1 && !std::binary_search(in_loop.begin(), in_loop.end(), id);
  };

  std::vector<LoopExit> exits;
  for (const LoopBlockRow& block : blocks) {
    // Once a read has failed, the exits found so far are returned and no further block is looked
    // up.
    if (failure && failure->failed()) break;
    switch (block.kind) {
      case BranchKind::Ret:
        // A return has no successor block to name, so the exit is the last instruction of the
        // returning block itself.
        add_exit(reader, block.id, "by ret", true, exits, failure);
        break;
      case BranchKind::Uncond:
        if (leaves_loop(block.jump_target_id)) {
          add_exit(reader, block.jump_target_id, "by jump", false, exits, failure);
        }
        break;
      case BranchKind::Cond:
        // When both successors leave the loop, the jump target is the exit.
        if (leaves_loop(block.jump_target_id)) {
          add_exit(reader, block.jump_target_id, "by conditional jump", false, exits, failure);
        } else if (leaves_loop(block.next_id)) {
          add_exit(reader, block.next_id, "by conditional jump", false, exits, failure);
        }
        break;
      case BranchKind::None:
      case BranchKind::Call:
        break;
    }
  }
  // Only neighbouring duplicates go, since the list is not sorted: A, A, B, A becomes A, B, A.
  exits.erase(std::unique(exits.begin(), exits.end()), exits.end());
  return exits;
}

std::vector<LoopInstance> collect_loop_instances(sqlite3* db, int32_t loop_function_id,
                                                 ReadFailure* failure) {
  std::vector<LoopInstance> instances = read_loop_instances(db, loop_function_id, failure);
  for (LoopInstance& instance : instances) {
    // After a failure the remaining instances stay in the result with empty exits, which then does
    // not mean that they have none.
    if (failure && failure->failed()) break;
    instance.exits =
        find_loop_exits(db, read_loop_blocks(db, instance.function_instance_id, failure), failure);
  }
  return instances;
}

BlockDetailsReader::BlockDetailsReader(sqlite3* db) : db_(db) {}
BlockDetailsReader::~BlockDetailsReader() = default;

bool BlockDetailsReader::read(int32_t block_id, BlockDetails& details, ReadFailure* failure) {
  // Prepared at the first read, where a statement per read would have been:
  // a failure to prepare it is met at the same point of the scan.
  if (!statement_) statement_ = std::make_unique<Statement>(db_, kBlockDetailsSql, failure);
  Statement& statement = *statement_;
  // SQLite refuses to bind a parameter on a statement that has been stepped and not reset, so this
  // must come before the bind.
  statement.reset();
  statement.bind_int64(1, block_id);
  // The statement outlives the call that prepared it, so errors must be directed to this call's
  // `failure` and not to the one given at an earlier read.
  statement.set_failure(failure);
  while (statement.next_row()) {
    details.start_address = static_cast<uint64_t>(statement.int64_column(0));
    details.last_instr_address = static_cast<uint64_t>(statement.int64_column(1));
    // The addresses are stored before the path is known to be there, so `details` may be changed
    // even when the result is false.
    if (statement.text_column(2, details.module_path)) {
      // Ends the read as soon as the row is copied, so the statement is not left open until the
      // next block is asked for.
      statement.reset();
      return true;
    }
  }
  return false;
}

bool read_block_details(sqlite3* db, int32_t block_id, BlockDetails& details,
                        ReadFailure* failure) {
  BlockDetailsReader reader(db);
  return reader.read(block_id, details, failure);
}

}  // namespace zemlo
