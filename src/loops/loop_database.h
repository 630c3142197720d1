// Reading loops from an analysis database: the loop functions of one
// function, their instances, and the exits of each instance derived from the
// basic-block graph inside the instance's address ranges.
//
// These run the statements exactly as written here, one per loop function
// and instance, and one for the details of the exits, bound to each exit's
// block; loop_tables.h answers the same questions from one read of each
// table. A statement is reset, or finalized, before the next one runs. A statement
// that cannot be prepared (a missing table) yields no rows; a read that fails
// (a corrupt page, an I/O error, a lock) ends the rows and is recorded in
// `failure` when one is given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "loops/loop_definitions_file.h"
#include "loops/sqlite_statement.h"

struct sqlite3;

namespace zemlo {

// One instance of one loop function: where the loop lies in one module.
struct LoopInstance {
  std::string module_path;
  uint64_t start_address = 0;
  std::vector<LoopExit> exits;
  int32_t function_instance_id = 0;
};

enum class BranchKind { None = 0, Cond = 1, Uncond = 2, Call = 3, Ret = 4 };

// The kind named by a dd_branch_type name ("%Cond" and so on, compared
// exactly). A name outside the five known ones gives None: such a block still
// belongs to the loop but never gives an exit.
BranchKind branch_kind_from_name(const std::string& name);

// One basic block of a loop instance. Block ids of -1 mean "no such block".
struct LoopBlockRow {
  int32_t id = 0;
  BranchKind kind = BranchKind::None;
  int32_t next_id = -1;
  int32_t jump_target_id = -1;
};

struct BlockDetails {
  std::string module_path;
  uint64_t start_address = 0;
  uint64_t last_instr_address = 0;
};

// Whether dd_basic_block has the last_instr_rva column, which older databases
// lack. Also false when the table is missing or the file is not a database.
bool has_last_instr_rva_column(sqlite3* db, ReadFailure* failure = nullptr);

// What the statements read and the database lacks, one sentence each: "the
// database has no table dd_function_range" or "the table dd_basic_block has
// no column next_bb". The statements then yield no rows, so loops or exits
// go missing from the loops file without any other sign.
std::vector<std::string> missing_tables_and_columns(sqlite3* db);

// The ids of the loop functions of `function_name`: those whose name matches
// "{loop}%" + function_name under SQL LIKE, in the order the database returns
// them. The name reaches SQLite only as a bound parameter.
std::vector<int32_t> find_loop_function_ids(sqlite3* db, const std::string& function_name,
                                            ReadFailure* failure = nullptr);

// The text of the instances statement for one loop function, and of the blocks
// statement for one function instance.
std::string instances_sql(int32_t loop_function_id);
std::string blocks_sql(int32_t function_instance_id);

// The rows of the instances statement: the instances with a module path, in
// the order the database returns them, without exits yet.
std::vector<LoopInstance> read_loop_instances(sqlite3* db, int32_t loop_function_id,
                                              ReadFailure* failure = nullptr);

// The rows of the blocks statement: the blocks with a branch type name that lie
// wholly inside one of the instance's ranges, in the order the database returns
// them. A block inside two overlapping ranges appears twice.
std::vector<LoopBlockRow> read_loop_blocks(sqlite3* db, int32_t function_instance_id,
                                           ReadFailure* failure = nullptr);

// Reads the details of blocks (read_block_details) with one statement,
// prepared at the first read and bound to each block's id: a scan reads the
// details of every exit of every loop.
class BlockDetailsReader {
 public:
  explicit BlockDetailsReader(sqlite3* db);
  ~BlockDetailsReader();
  BlockDetailsReader(const BlockDetailsReader&) = delete;
  BlockDetailsReader& operator=(const BlockDetailsReader&) = delete;

  bool read(int32_t block_id, BlockDetails& details, ReadFailure* failure = nullptr);

 private:
  sqlite3* db_;
  std::unique_ptr<Statement> statement_;
};

// The exits of a loop whose blocks are `blocks`, in the order the blocks give
// them, with runs of equal exits collapsed. Reads the details of each exit.
std::vector<LoopExit> find_loop_exits(sqlite3* db, const std::vector<LoopBlockRow>& blocks,
                                      ReadFailure* failure = nullptr);
// The same with the details read by `reader`.
std::vector<LoopExit> find_loop_exits(BlockDetailsReader& reader,
                                      const std::vector<LoopBlockRow>& blocks,
                                      ReadFailure* failure = nullptr);

// The instances of one loop function, each with its exits complete.
std::vector<LoopInstance> collect_loop_instances(sqlite3* db, int32_t loop_function_id,
                                                 ReadFailure* failure = nullptr);

// Fills `details` from the block's row and its module path. False when the
// block has no row with a module path.
bool read_block_details(sqlite3* db, int32_t block_id, BlockDetails& details,
                        ReadFailure* failure = nullptr);

}  // namespace zemlo
