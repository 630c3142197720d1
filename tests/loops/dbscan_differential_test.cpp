// The loops read from each table once must be the loops the statements give
// when run one per loop function and per instance: the same bytes in the
// loops file and on standard error, on databases whose plans, indexes and
// values differ.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <string>
#include <vector>

#include "loops/loop_definitions_file.h"
#include "loops/loop_tables.h"
#include "loops_test_support.h"
#include "support/files.h"

namespace zemlo {
namespace {

using testing::make_database;
using testing::read_file;
using testing::TempDir;

// Creates the tables with or without declared column types. The difference matters for the edge
// values: SQLite turns '4096' or 4096.0 into the integer 4096 when storing it in an INTEGER
// column, but keeps the text or the real in a column without a type. The fixed rows include a
// branch type and a module file whose names are NULL, so joins that succeed can still yield NULL.
std::string schema(bool typed) {
  const char* integer = typed ? " INTEGER" : "";
  const char* text = typed ? " TEXT" : "";
  return std::string("CREATE TABLE dd_module_file(bin_located_path") + text + ");\n" +
         "CREATE TABLE dd_module_segment(mod_file" + integer + ");\n" +
         "CREATE TABLE dd_function(name" + text + ");\n" +
         "CREATE TABLE dd_function_instance(function" + integer + ", start_rva" + integer +
         ", mod_seg" + integer + ");\n" + "CREATE TABLE dd_function_range(func_inst" + integer +
         ", start_rva" + integer + ", size" + integer + ");\n" +
         "CREATE TABLE dd_branch_type(name" + text + ");\n" +
         "CREATE TABLE dd_basic_block(start_rva" + integer + ", size" + integer +
         ", last_instr_rva" + integer + ", next_bb" + integer + ", jump_target_bb" + integer +
         ", branch_type" + integer + ", mod_seg" + integer + ");\n" + R"sql(
INSERT INTO dd_branch_type(rowid, name) VALUES
  (1, '%None'), (2, '%Cond'), (3, '%Uncond'), (4, '%Call'), (5, '%Ret'), (6, NULL), (7, '%Jmp');
INSERT INTO dd_module_file(rowid, bin_located_path) VALUES
  (1, '/bin/app'), (2, '/lib/lib x.so'), (3, NULL);
INSERT INTO dd_module_segment(rowid, mod_file) VALUES (1, 1), (2, 2), (3, 3);
)sql";
}

// The size and layout of a random database. The defaults give many more blocks than functions, and
// several instances for each function on average.
struct Shape {
  int blocks = 400;
  int loop_functions = 12;
  int instances = 40;
  int max_ranges = 3;
  // Blocks of module 2 repeat the addresses of module 1's blocks.
  bool second_module_at_same_addresses = false;
  // Blocks with equal starts and different sizes, so that an index on
  // (start_rva, size) orders them otherwise than rowid does.
  bool equal_starts = false;
};

// Blocks over a small address space, inserted in shuffled rowid order, with
// successors inside and outside any range and some without details; instances
// with one to `max_ranges` ranges that overlap each other and other instances.
std::string random_data(const Shape& shape, unsigned seed) {
  // The seed alone fixes the sequence of draws, so a failing seed can be run again to get the same
  // database with the same standard library.
  std::mt19937 random(seed);
  // Both bounds are inclusive.
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  // One transaction around all inserts spares SQLite a separate commit for each row.
  std::string sql = "BEGIN;\n";
  std::vector<int> ids(shape.blocks);
  for (int i = 0; i < shape.blocks; ++i) ids[i] = i + 1;
  std::shuffle(ids.begin(), ids.end(), random);
  // With 400 blocks the starts lie between 4096 and 4096 + 2400 = 6496. Sizes go up to 40, so the
  // blocks are dense enough to overlap and to fall into several ranges.
  const int span = shape.blocks * 6;
  for (int id : ids) {
    int start = 0x1000 + pick(0, span);
    // Rounds down to a multiple of 24, for example 4100 to 4080. The 400 blocks then share at most
    // 101 different starts, so ties are certain.
    if (shape.equal_starts) start -= start % 24;
    // Drawn even when the next step overwrites it, so the later draws of a seed stay the same with
    // and without the second module.
    int segment = pick(1, 3);
    if (shape.second_module_at_same_addresses) {
      // Blocks 2k-1 (module 1) and 2k (module 2) start at the same address.
      start = 0x1000 + (id + 1) / 2 * 11;
      // Integer division pairs the ids: 1 and 2 both give 1 × 11 and start at 4107, 3 and 4 both
      // give 2 × 11 and start at 4118. Only the segment tells the two blocks of a pair apart.
      segment = id % 2 ? 1 : 2;
    }
    const int size = pick(1, 40);
    // About one block in ten has no next block (-1). The upper bound lies 5 past the last id, so
    // ids 401 to 405 occur as successors for which there is no row.
    const int next = pick(0, 9) == 0 ? -1 : pick(1, shape.blocks + 5);
    const int jump = pick(0, 5) == 0 ? -1 : pick(1, shape.blocks + 5);
    sql +=
        "INSERT INTO dd_basic_block(rowid, start_rva, size, last_instr_rva, next_bb, "
        "jump_target_bb, branch_type, mod_seg) VALUES (" +
        std::to_string(id) + "," + std::to_string(start) + "," + std::to_string(size) + "," +
        std::to_string(start + size - 1) + "," + std::to_string(next) + "," + std::to_string(jump) +
        "," + std::to_string(pick(1, 7)) + "," + std::to_string(segment) + ");\n";
  }
  for (int f = 1; f <= shape.loop_functions; ++f) {
    // The name carries the "{loop}" prefix and the function name "f", which is the name read_loops
    // later asks for. All functions here are therefore loops of that one function.
    sql += "INSERT INTO dd_function(rowid, name) VALUES (" + std::to_string(f) + ", '{loop}" +
           std::to_string(f) + " f');\n";
  }
  std::vector<int> instance_ids(shape.instances);
  for (int i = 0; i < shape.instances; ++i) instance_ids[i] = i + 1;
  std::shuffle(instance_ids.begin(), instance_ids.end(), random);
  std::vector<std::string> ranges;
  for (int instance : instance_ids) {
    const int start = 0x1000 + pick(0, span);
    sql += "INSERT INTO dd_function_instance(rowid, function, start_rva, mod_seg) VALUES (" +
           std::to_string(instance) + "," + std::to_string(pick(1, shape.loop_functions)) + "," +
           std::to_string(start) + "," + std::to_string(pick(1, 3)) + ");\n";
    const int count = pick(1, shape.max_ranges);
    for (int r = 0; r < count; ++r) {
      // The first range begins at the instance's own start. Further ones begin from 60 below to
      // 200 above it, so they can overlap each other, and a size of 0 gives an empty range.
      const int range_start = r == 0 ? start : start + pick(-60, 200);
      ranges.push_back(std::to_string(instance) + "," + std::to_string(range_start) + "," +
                       std::to_string(pick(0, 240)));
    }
  }
  std::shuffle(ranges.begin(), ranges.end(), random);
  std::vector<int> range_ids(ranges.size());
  for (size_t i = 0; i < ranges.size(); ++i) range_ids[i] = static_cast<int>(i) + 1;
  // Range rowids are shuffled apart from the rows themselves, so neither insertion order nor rowid
  // order follows the owning instance. A reader that relied on either order would differ from the
  // statements.
  std::shuffle(range_ids.begin(), range_ids.end(), random);
  for (size_t i = 0; i < ranges.size(); ++i) {
    sql += "INSERT INTO dd_function_range(rowid, func_inst, start_rva, size) VALUES (" +
           std::to_string(range_ids[i]) + "," + ranges[i] + ");\n";
  }
  return sql + "COMMIT;\n";
}

// Values that are not plain integers, and sums past the 64-bit range, on some
// blocks, ranges and instances. Blocks 1 to 3 lie at the top of the address
// space inside instance 1's extra range.
const std::string kEdgeValues = R"sql(
UPDATE dd_basic_block SET start_rva = 9223372036854775800, size = 100 WHERE rowid = 1;
UPDATE dd_basic_block SET start_rva = 9223372036854775000, size = 16 WHERE rowid = 2;
UPDATE dd_basic_block SET start_rva = 9223372036854775790, size = 17 WHERE rowid = 3;
INSERT INTO dd_function_range(rowid, func_inst, start_rva, size) VALUES
  (1001, 1, 9223372036854774000, 10000), (1002, 1, 9223372036854774000, 1807),
  (1003, 2, 4096.0, 300), (1004, 3, 4200, 64.5), (1005, 4, '4096', 400), (1006, 5, 'x', 10),
  (1007, NULL, 4096, 1000), (1008, 6, NULL, 100), (1009, 7, 4096, NULL),
  (1010, 8, -9223372036854775808, -1), (1011, 9, 4100, 2000), (1012, 10, x'1000', 5);
UPDATE dd_basic_block SET size = -5 WHERE rowid IN (10, 11, 12);
UPDATE dd_basic_block SET size = -9223372036854775808 WHERE rowid = 13;
UPDATE dd_basic_block SET start_rva = NULL WHERE rowid = 14;
UPDATE dd_basic_block SET size = NULL WHERE rowid = 15;
UPDATE dd_basic_block SET branch_type = NULL WHERE rowid = 16;
UPDATE dd_basic_block SET branch_type = 6 WHERE rowid = 17;
UPDATE dd_basic_block SET start_rva = 4200.0 WHERE rowid = 18;
UPDATE dd_basic_block SET size = 16.5 WHERE rowid = 19;
UPDATE dd_basic_block SET start_rva = '4200' WHERE rowid = 20;
UPDATE dd_basic_block SET start_rva = '12abc' WHERE rowid = 21;
UPDATE dd_basic_block SET size = 'abc' WHERE rowid = 22;
UPDATE dd_basic_block SET start_rva = x'00' WHERE rowid = 23;
UPDATE dd_basic_block SET branch_type = 2.0 WHERE rowid = 24;
UPDATE dd_basic_block SET branch_type = '3' WHERE rowid = 25;
UPDATE dd_basic_block SET next_bb = 4294967297, jump_target_bb = 30.7 WHERE rowid = 26;
UPDATE dd_function_instance SET function = NULL WHERE rowid = 2;
UPDATE dd_function_instance SET function = 1.0 WHERE rowid = 3;
UPDATE dd_function_instance SET function = '2' WHERE rowid = 4;
UPDATE dd_function_instance SET mod_seg = NULL WHERE rowid = 5;
UPDATE dd_function_instance SET start_rva = -1 WHERE rowid = 6;
UPDATE dd_function_range SET func_inst = 11.0 WHERE rowid = 1;
UPDATE dd_function_range SET func_inst = '12' WHERE rowid = 2;
)sql";

// One kind of database. `what` doubles as the test name, so it may contain only letters, digits
// and underscores and has to be unique within the suite.
struct DifferentialCase {
  const char* what;
  bool typed = true;
  Shape shape;
  std::string extra_sql;
  bool blocks_read_once = true;  // whether the plan is one that can be reproduced
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const DifferentialCase& c, std::ostream* os) { *os << c.what; }

struct Reading {
  std::string loops;
  std::string err;
  bool blocks_read_once = false;
};

// Runs one way of reading over an existing database and returns what it wrote. The connection is
// read-only, so the first reading cannot change what the second one sees.
Reading read_loops(const std::string& database, const std::string& output, LoopReading way) {
  Reading reading;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  {
    ReadFailure failure;
    // These tables serve only to learn which plan was chosen. blocks(1) triggers the reading of
    // blocks before blocks_read_once() is asked, and the inner scope destroys the tables before
    // the real run starts and before the connection is closed.
    LoopTables tables(db, way, &failure);
    tables.blocks(1);
    reading.blocks_read_once = tables.blocks_read_once();
  }
  LoopDefinitionsFile file;
  EXPECT_TRUE(file.create(output));
  ReadFailure failure;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(write_loops(db, "f", way, file, failure));
  reading.err = ::testing::internal::GetCapturedStderr();
  // The file is closed before read_file opens it below, so the comparison sees the complete
  // output.
  EXPECT_TRUE(file.close());
  EXPECT_FALSE(failure.failed()) << failure.message;
  sqlite3_close(db);
  reading.loops = read_file(output);
  return reading;
}

class FastReading : public ::testing::TestWithParam<DifferentialCase> {};

TEST_P(FastReading, WritesWhatTheStatementsAsGivenWrite) {
  const DifferentialCase& c = GetParam();
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    TempDir folder;
    const std::string database = folder / "analysis.db";
    // The extra SQL has to come last, because its updates address rows by rowid and its indexes
    // and statistics are meant to describe the filled tables. With the edge values, block 1 starts
    // at 9223372036854775800 with size 100, so its end lies past 9223372036854775807, the largest
    // 64-bit integer, and SQLite continues that sum as a real number.
    make_database(database, schema(c.typed) + random_data(c.shape, seed) + c.extra_sql);
    const Reading given =
        read_loops(database, folder / "given.txt", LoopReading::StatementsAsGiven);
    const Reading fast = read_loops(database, folder / "fast.txt", LoopReading::Fast);
    EXPECT_FALSE(given.blocks_read_once);
    // Without this check a case could pass trivially: if Fast quietly fell back to the statements,
    // both readings would agree without the quick path ever being used.
    EXPECT_EQ(fast.blocks_read_once, c.blocks_read_once);
    // The case must show something: exits, and for the random blocks also
    // blocks whose details are missing.
    EXPECT_NE(given.loops.find("loop_end"), std::string::npos);
    // Compared as whole texts, so the order of the loops and of their lines counts, not just the
    // set of them. The messages on standard error must match in the same way.
    EXPECT_EQ(fast.loops, given.loops);
    EXPECT_EQ(fast.err, given.err);
  }
}

// Up to five ranges per instance instead of three, so a block lies more often in several ranges of
// one instance.
Shape overlapping() {
  Shape shape;
  shape.max_ranges = 5;
  return shape;
}

Shape two_modules() {
  Shape shape;
  shape.second_module_at_same_addresses = true;
  return shape;
}

Shape equal_starts() {
  Shape shape;
  shape.equal_starts = true;
  return shape;
}

// Indexes change the plan SQLite picks, and with it the order in which rows come back, so each
// combination below tests another order that the fast reading has to reproduce.
const char* const kStartIndex = "CREATE INDEX bb_start ON dd_basic_block(start_rva);\n";
const char* const kStartSizeIndex =
    "CREATE INDEX bb_start_size ON dd_basic_block(start_rva, size);\n";
const char* const kOwnerIndex = "CREATE INDEX fr_owner ON dd_function_range(func_inst);\n";
const char* const kFunctionIndex = "CREATE INDEX fi_function ON dd_function_instance(function);\n";

INSTANTIATE_TEST_SUITE_P(
    Databases, FastReading,
    ::testing::Values(
        DifferentialCase{"NoIndex", true, {}, ""},
        DifferentialCase{"IndexOnStart", true, {}, kStartIndex},
        DifferentialCase{
            "IndexOnStartAndOnRangeOwner", true, {}, std::string(kStartIndex) + kOwnerIndex},
        DifferentialCase{"IndexOnStartAndSize", true, equal_starts(), kStartSizeIndex},
        DifferentialCase{"IndexOnStartAndSizeAndOnRangeOwner", true, equal_starts(),
                         std::string(kStartSizeIndex) + kOwnerIndex},
        DifferentialCase{"IndexOnRangeOwnerOnly", true, {}, kOwnerIndex},
        DifferentialCase{"IndexOnInstanceFunction", true, {}, kFunctionIndex},
        DifferentialCase{"OverlappingRanges", true, overlapping(), ""},
        DifferentialCase{"OverlappingRangesWalkedRangeByRange", true, overlapping(),
                         std::string(kStartIndex) + kOwnerIndex},
        DifferentialCase{"TwoModulesAtTheSameAddresses", true, two_modules(), ""},
        DifferentialCase{"TwoModulesAtTheSameAddressesIndexed", true, two_modules(),
                         std::string(kStartIndex) + kOwnerIndex},
        DifferentialCase{"EdgeValues", true, {}, kEdgeValues},
        DifferentialCase{"EdgeValuesIndexed",
                         true,
                         {},
                         kEdgeValues + kStartIndex + kOwnerIndex + kFunctionIndex},
        DifferentialCase{"EdgeValuesInUntypedColumns", false, {}, kEdgeValues},
        DifferentialCase{"EdgeValuesInUntypedColumnsIndexed",
                         false,
                         {},
                         kEdgeValues + kStartIndex + kOwnerIndex},
        // Statistics that make SQLite walk the ranges first without a usable
        // order: the statements are then run as written.
        DifferentialCase{"UnreproducedPlanFallsBack",
                         true,
                         {},
                         "CREATE INDEX fr_owner_start ON dd_function_range(func_inst, start_rva);"
                         "CREATE INDEX bb_start ON dd_basic_block(start_rva);"
                         "ANALYZE;",
                         false}),
    [](const ::testing::TestParamInfo<DifferentialCase>& info) { return info.param.what; });

}  // namespace
}  // namespace zemlo
