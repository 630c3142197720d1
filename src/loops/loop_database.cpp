#include "loops/loop_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <string_view>

namespace zemlo {

namespace {

// A prepared statement that is finalized when it goes out of scope, on every
// path. A statement that fails to prepare behaves as one without rows.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) {
    sqlite3_prepare(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind_text(int index, const std::string& text) {
    if (stmt_) {
      sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
  }

  // Any result other than a row (done, busy, a corrupt page) ends the rows.
  bool next_row() { return stmt_ && sqlite3_step(stmt_) == SQLITE_ROW; }

  int32_t int32_column(int column) { return sqlite3_column_int(stmt_, column); }
  int64_t int64_column(int column) { return sqlite3_column_int64(stmt_, column); }

  // False for NULL. The byte count is taken so a path is copied whole.
  bool text_column(int column, std::string& text) {
    const unsigned char* bytes = sqlite3_column_text(stmt_, column);
    if (!bytes) return false;
    text.assign(reinterpret_cast<const char*>(bytes),
                static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
    return true;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

std::string instances_sql(int32_t loop_function_id) {
  return "SELECT fi.rowid, fi.start_rva, mf.bin_located_path FROM dd_function_instance fi "
         "INNER JOIN dd_module_segment ms ON fi.mod_seg = ms.rowid "
         "INNER JOIN dd_module_file mf ON ms.mod_file = mf.rowid WHERE function = " +
         std::to_string(loop_function_id);
}

std::string blocks_sql(int32_t function_instance_id) {
  return "SELECT bb.rowid, bb.next_bb, bb.jump_target_bb, bt.name FROM dd_basic_block bb "
         "inner join dd_branch_type bt on bb.branch_type = bt.rowid, dd_function_range fr "
         "WHERE fr.func_inst = " +
         std::to_string(function_instance_id) +
         " and bb.start_rva >= fr.start_rva and bb.start_rva + bb.size <= fr.start_rva + "
         "fr.size";
}

std::string block_details_sql(int32_t block_id) {
  return "SELECT bb.start_rva, bb.last_instr_rva, mf.bin_located_path FROM dd_basic_block bb "
         "INNER JOIN dd_module_segment ms ON bb.mod_seg = ms.rowid "
         "INNER JOIN dd_module_file mf ON ms.mod_file = mf.rowid WHERE bb.rowid = " +
         std::to_string(block_id);
}

// The blocks that lie wholly inside one of the instance's ranges, in the
// order the database returns them. A block inside two overlapping ranges
// appears twice.
std::vector<BlockRecord> read_loop_blocks(sqlite3* db, int32_t function_instance_id) {
  std::vector<BlockRecord> blocks;
  Statement statement(db, blocks_sql(function_instance_id));
  std::string name;
  while (statement.next_row()) {
    if (!statement.text_column(3, name)) continue;
    blocks.push_back({statement.int32_column(0), branch_kind_from_name(name),
                      statement.int32_column(1), statement.int32_column(2)});
  }
  return blocks;
}

// Appends the exit at `block_id` (its start, or for a return its last
// instruction), or reports why it cannot.
void add_exit(sqlite3* db, int32_t block_id, const char* exit_kind, bool at_last_instruction,
              std::vector<LoopExit>& exits) {
  BlockDetails details;
  if (!read_block_details(db, block_id, details)) {
    std::cerr << "Failed to read basic block (id=" << block_id
              << ") details from dd_basic_block table. Skipping loop potential exit '" << exit_kind
              << "'.\n";
    return;
  }
  exits.push_back({std::move(details.module_path),
                   at_last_instruction ? details.last_instr_address : details.start_address});
}

std::vector<LoopExit> find_loop_exits(sqlite3* db, int32_t function_instance_id) {
  const std::vector<BlockRecord> blocks = read_loop_blocks(db, function_instance_id);
  std::set<int32_t> in_loop;
  for (const BlockRecord& block : blocks) in_loop.insert(block.id);
  auto leaves_loop = [&](int32_t id) { return id != -1 && !in_loop.contains(id); };

  std::vector<LoopExit> exits;
  for (const BlockRecord& block : blocks) {
    switch (block.kind) {
      case BranchKind::Ret:
        add_exit(db, block.id, "by ret", true, exits);
        break;
      case BranchKind::Uncond:
        if (leaves_loop(block.jump_target_id)) {
          add_exit(db, block.jump_target_id, "by jump", false, exits);
        }
        break;
      case BranchKind::Cond:
        // When both successors leave the loop, the jump target is the exit.
        if (leaves_loop(block.jump_target_id)) {
          add_exit(db, block.jump_target_id, "by conditional jump", false, exits);
        } else if (leaves_loop(block.next_id)) {
          add_exit(db, block.next_id, "by conditional jump", false, exits);
        }
        break;
      case BranchKind::None:
      case BranchKind::Call:
        break;
    }
  }
  exits.erase(std::unique(exits.begin(), exits.end()), exits.end());
  return exits;
}

}  // namespace

BranchKind branch_kind_from_name(const std::string& name) {
  if (name == "%Cond") return BranchKind::Cond;
  if (name == "%Uncond") return BranchKind::Uncond;
  if (name == "%Call") return BranchKind::Call;
  if (name == "%Ret") return BranchKind::Ret;
  return BranchKind::None;
}

bool has_last_instr_rva_column(sqlite3* db) {
  Statement statement(db, "PRAGMA table_info(dd_basic_block)");
  std::string column_name;
  while (statement.next_row()) {
    if (statement.text_column(1, column_name) && column_name == "last_instr_rva") return true;
  }
  return false;
}

std::vector<int32_t> find_loop_function_ids(sqlite3* db, const std::string& function_name) {
  std::vector<int32_t> ids;
  Statement statement(db, "SELECT rowid FROM dd_function WHERE name LIKE ?");
  statement.bind_text(1, "{loop}%" + function_name);
  while (statement.next_row()) ids.push_back(statement.int32_column(0));
  return ids;
}

std::vector<LoopInstance> collect_loop_instances(sqlite3* db, int32_t loop_function_id) {
  std::vector<LoopInstance> instances;
  {
    Statement statement(db, instances_sql(loop_function_id));
    LoopInstance instance;
    while (statement.next_row()) {
      if (!statement.text_column(2, instance.module_path)) continue;
      instance.function_instance_id = statement.int32_column(0);
      instance.start_address = static_cast<uint64_t>(statement.int64_column(1));
      instances.push_back(instance);
    }
  }
  for (LoopInstance& instance : instances) {
    instance.exits = find_loop_exits(db, instance.function_instance_id);
  }
  return instances;
}

bool read_block_details(sqlite3* db, int32_t block_id, BlockDetails& details) {
  Statement statement(db, block_details_sql(block_id));
  while (statement.next_row()) {
    details.start_address = static_cast<uint64_t>(statement.int64_column(0));
    details.last_instr_address = static_cast<uint64_t>(statement.int64_column(1));
    if (statement.text_column(2, details.module_path)) return true;
  }
  return false;
}

}  // namespace zemlo
