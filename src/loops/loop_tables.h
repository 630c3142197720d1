// The rows of the instances and blocks statements, answered from one read of
// each table instead of one statement per loop function and per instance.
//
// Run as written, the blocks statement walks dd_basic_block once per loop
// instance (its range end bounds start_rva + size, which no index can use), so
// a scan of every loop grows with the square of the database. LoopTables reads
// the columns those statements use once, keeps blocks sorted by address and
// ranges by instance, and gives each instance the same rows in the same order
// as the statement would: the order the statement's query plan delivers, as
// decided in loop_tables.cpp. Where that order or a value's comparison cannot
// be reproduced with confidence, it runs the statements as written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "loops/loop_database.h"
#include "loops/loop_definitions_file.h"
#include "loops/sqlite_statement.h"

struct sqlite3;

namespace zemlo {

enum class LoopReading {
  Fast,               // one read per table where the rows can be reproduced
  StatementsAsGiven,  // one statement per loop function, instance and exit
};

class LoopTables {
 public:
  LoopTables(sqlite3* db, LoopReading reading, ReadFailure* failure);
  ~LoopTables();
  LoopTables(const LoopTables&) = delete;
  LoopTables& operator=(const LoopTables&) = delete;

  // The rows of the instances statement for one loop function, without exits.
  std::vector<LoopInstance> instances(int32_t loop_function_id);
  // The rows of the blocks statement for one function instance.
  std::vector<LoopBlockRow> blocks(int32_t function_instance_id);

  // Whether the tables were read once (true) or the statements run as written
  // (false). Decided at the first call of instances() or blocks().
  bool instances_read_once() const;
  bool blocks_read_once() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes one group per instance of every loop function of `function_name`,
// loop function by loop function. Returns false when a read failed (the
// cause is in `failure`); what was written is then incomplete.
bool write_loops(sqlite3* db, const std::string& function_name, LoopReading reading,
                 LoopDefinitionsFile& file, ReadFailure& failure);

}  // namespace zemlo
