/*
 * Scans small SQLite databases built from SQL text and checks the status, the standard error and
 * the exact bytes of the loops file. Tests join kSchema with rows of their own, make_database
 * stores them at the fixture's path, and DbscanTest::run calls the scan in this process and
 * gathers the three results. Parameter tables cover the choice of loop functions, the exits and
 * the unusable databases, and other tests call the selection and block detail functions directly.
 * The last tests start the real program through run_client. Row ids tie the pieces together:
 * branch types and segments in the test rows point at the ids that kSchema inserts.
 */
#include "loops/dbscan.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "loops/loop_database.h"
#include "loops_test_support.h"
#include "support/analysis_database.h"
#include "support/files.h"
#include "support/run_command.h"
#include "support/special_files.h"

namespace zemlo {
namespace {

using testing::make_database;
using testing::read_file;
using testing::run_client;
using testing::TempDir;
using testing::write_file;

// The dd_ tables as an analysis database holds them, with the branch types,
// three module files (the third without a path) and one segment for each.
const std::string kSchema = std::string(testing::kAnalysisDatabaseTables) + R"sql(
INSERT INTO dd_branch_type(rowid, name) VALUES
  (1, '%None'), (2, '%Cond'), (3, '%Uncond'), (4, '%Call'), (5, '%Ret'), (6, NULL), (7, '%cond');
INSERT INTO dd_module_file(rowid, bin_located_path) VALUES
  (1, '/bin/app'), (2, '/lib/lib x.so'), (3, NULL);
INSERT INTO dd_module_segment(rowid, mod_file) VALUES (1, 1), (2, 2), (3, 3);
)sql";

// The values are the rowids that kSchema gives dd_branch_type, so the two must change together.
// kNullName points at the row whose name is NULL, and kOdd at '%cond', which differs from '%Cond'
// only in case.
enum BranchType { kNone = 1, kCond = 2, kUncond = 3, kCall = 4, kRet = 5, kNullName = 6, kOdd = 7 };

// A 16-byte block whose last instruction starts 12 bytes in.
std::string block(int id, uint64_t start, BranchType type, int next, int jump, int segment = 1) {
  // A block at 0x110 gets last_instr_rva 0x11c. An id of -1 in next or jump stands for no
  // successor, which the scan passes over silently, while an id such as 99 without a row is
  // reported. The segment picks the module through kSchema: 1 is /bin/app, 2 is /lib/lib x.so, 3
  // has no path and 4 has no row at all.
  return "INSERT INTO dd_basic_block(rowid, start_rva, size, last_instr_rva, next_bb, "
         "jump_target_bb, branch_type, mod_seg) VALUES (" +
         std::to_string(id) + ", " + std::to_string(start) + ", 16, " + std::to_string(start + 12) +
         ", " + std::to_string(next) + ", " + std::to_string(jump) + ", " + std::to_string(type) +
         ", " + std::to_string(segment) + ");\n";
}

struct DbscanRun {
  int status;
  std::string output;
  std::string err;
};

class DbscanTest : public ::testing::Test {
 protected:
  // The loops file is read whatever the status is, so after a failed scan the output field shows
  // what was in the file before. Tests of untouched output rely on this.
  DbscanRun run(const std::string& function_name) {
    ::testing::internal::CaptureStderr();
    // Capturing is on from here until GetCapturedStderr. GoogleTest allows one stderr capture at a
    // time, so a test must not start its own around this call.
    DbscanRun result;
    result.status = run_dbscan(database_, function_name, output_);
    result.err = ::testing::internal::GetCapturedStderr();
    result.output = read_file(output_);
    return result;
  }

  // Must stay the first member: the two paths below are built from it, and members are initialized
  // in the order of their declaration.
  TempDir folder_;
  const std::string database_ = folder_ / "analysis.db";
  const std::string output_ = folder_ / "loops.txt";
};

// --- Choosing the loop functions ---------------------------------------

const std::string kFunctionNames = R"sql(
INSERT INTO dd_function(rowid, name) VALUES
  (1, '{loop}1 foo'), (2, '{loop}2 barfoo'), (3, '{loop}3 FOO'), (4, '{loop}4 foo1'),
  (5, 'foo'), (6, '{loop}6 o''brien'), (7, '{loop}7 a_b'), (8, '{loop}8 axb'),
  (9, '{LOOP}9 foo'), (10, '{loop}10 é'), (11, '{loop}11 100%'), (12, 'x{loop}12 foo'),
  (13, NULL);
)sql";

struct SelectionCase {
  const char* what;
  std::string function_name;
  // Compared as a vector, so the order counts as well as the ids: the selection must return them
  // ascending.
  std::vector<int32_t> expected_ids;
};

// GoogleTest finds this by the type's namespace and prints the case name in failure messages;
// without it the parameter would appear as raw bytes.
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.what; }

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class LoopFunctionSelection : public DbscanTest,
                              public ::testing::WithParamInterface<SelectionCase> {};

// Calls the selection alone, on a read-only connection, so neither instances nor a loops file are
// needed here.
TEST_P(LoopFunctionSelection, MatchesLoopNamesEndingWithTheName) {
  make_database(database_, kSchema + kFunctionNames);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(database_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(find_loop_function_ids(db, GetParam().function_name), GetParam().expected_ids);
  sqlite3_close(db);
}

// The name acts as a pattern for the end of a function name that starts with {loop}. For "foo",
// ids 1, 2 and 3 match, and 9 too because ASCII case is ignored; 4 ends in foo1, 5 has no prefix,
// 12 has an x before it and 13 is NULL. An underscore stands for one character, so "a_b" finds
// both a_b and axb, and a percent sign for any run, so "b%foo" finds barfoo. Quotes stay plain
// text. The empty name leaves out just 5, 12 and 13.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoopFunctionSelection,
    ::testing::Values(SelectionCase{"SuffixAndAsciiCase", "foo", {1, 2, 3, 9}},
                      SelectionCase{"UpperCaseName", "FOO", {1, 2, 3, 9}},
                      SelectionCase{"WholeNameSelectsOnlyItself", "1 foo", {1}},
                      SelectionCase{"UnderscoreMatchesOneCharacter", "a_b", {7, 8}},
                      SelectionCase{"PercentMatchesAnyRun", "b%foo", {2}},
                      SelectionCase{"PercentAsText", "100%", {11}},
                      SelectionCase{"Apostrophe", "o'brien", {6}},
                      SelectionCase{"QuoteCannotEscapeThePattern", "' OR 1=1 --", {}},
                      SelectionCase{"NonAsciiCaseMatters", "É", {}},
                      SelectionCase{"NoLoopFunction", "nothing", {}},
                      SelectionCase{
                          "EmptyNameSelectsEveryLoop", "", {1, 2, 3, 4, 6, 7, 8, 9, 10, 11}}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return info.param.what; });

// --- Loop numbers --------------------------------------------------------

// Twelve loop functions of f: the first has two instances, the second none,
// the third one instance without a module path and one with. Instances have
// no ranges, so no exits.
std::string loop_numbers_database() {
  // An ordinary function named f, with an instance of its own. It lacks the {loop} prefix, so it
  // must neither produce a line nor take a loop number.
  std::string sql = kSchema + "INSERT INTO dd_function(rowid, name) VALUES (100, 'f');\n";
  sql += "INSERT INTO dd_function_instance(function, start_rva, mod_seg) VALUES (100, 1, 1);\n";
  for (int id = 1; id <= 12; ++id) {
    sql += "INSERT INTO dd_function(rowid, name) VALUES (" + std::to_string(id) + ", '{loop}" +
           std::to_string(id) + " f');\n";
  }
  // Function 2 is left out on purpose, and 12288 (0x3000) lies in segment 3, whose module has no
  // path. Both gaps show up in the expected output.
  sql += R"sql(
INSERT INTO dd_function_instance(function, start_rva, mod_seg) VALUES
  (1, 4096, 1), (1, 4352, 2), (3, 12288, 3), (3, 12544, 1), (4, 16384, 1), (5, 20480, 1),
  (6, 24576, 1), (7, 28672, 1), (8, 32768, 1), (9, 36864, 1), (10, 40960, 1), (11, 45056, 1),
  (12, 49152, 1);
)sql";
  return sql;
}

// The last field is the position of the loop function among the selected ones, from 0 and in
// hexadecimal: id 12 is at position 11, written b. Instances of one function share it, so 0x1000
// and 0x1100 both have 0. Function 2 uses up number 1 without a line, since it has no instance.
// The instance at 0x3000 is dropped for want of a module path, yet 0x3100 still gets 2.
const std::string kLoopNumbersOutput =
    "loop_begin \"/bin/app\" 0x1000 0\n\n"
    "loop_begin \"/lib/lib x.so\" 0x1100 0\n\n"
    "loop_begin \"/bin/app\" 0x3100 2\n\n"
    "loop_begin \"/bin/app\" 0x4000 3\n\n"
    "loop_begin \"/bin/app\" 0x5000 4\n\n"
    "loop_begin \"/bin/app\" 0x6000 5\n\n"
    "loop_begin \"/bin/app\" 0x7000 6\n\n"
    "loop_begin \"/bin/app\" 0x8000 7\n\n"
    "loop_begin \"/bin/app\" 0x9000 8\n\n"
    "loop_begin \"/bin/app\" 0xa000 9\n\n"
    "loop_begin \"/bin/app\" 0xb000 a\n\n"
    "loop_begin \"/bin/app\" 0xc000 b\n\n";

TEST_F(DbscanTest, LoopNumbersFollowTheLoopFunctions) {
  make_database(database_, loop_numbers_database());
  DbscanRun result = run("f");
  EXPECT_EQ(result.status, 0);
  // Dropping the instance without a module path is silent, unlike a block whose details cannot be
  // read.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.output, kLoopNumbersOutput);
  // Without run_dbscan's read transaction and mapping the file is the same.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(database_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // Writes over the file of the first scan, so the comparison below sees the result of this call.
  EXPECT_EQ(write_database_loops(db, "f", output_), 0);
  sqlite3_close(db);
  EXPECT_EQ(read_file(output_), kLoopNumbersOutput);
}

TEST_F(DbscanTest, NoMatchingLoopGivesAnEmptyFile) {
  make_database(database_, loop_numbers_database());
  // A scan that finds no loop is still a success, so the earlier content must be replaced by an
  // empty file and not kept.
  write_file(output_, "old content");
  DbscanRun result = run("g");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "");
}

// --- Exits -------------------------------------------------------------

// One loop function with one instance at 0x100 of /bin/app whose range is
// [0x100, 0x200). Blocks 1 to 9 lie inside; blocks from 20 on lie outside.
const std::string kOneLoop = R"sql(
INSERT INTO dd_function(rowid, name) VALUES (1, '{loop}1 f');
INSERT INTO dd_function_instance(rowid, function, start_rva, mod_seg) VALUES (1, 1, 256, 1);
INSERT INTO dd_function_range(func_inst, start_rva, size) VALUES (1, 256, 256);
)sql";
// Opens the expected file of each LoopExits case. The number is 0 because {loop}1 f is the only
// loop function.
const std::string kBegin = "loop_begin \"/bin/app\" 0x100 0\n";

// The message names the id of the block that could not be read. For a jump that is the target, not
// the block that jumps; for a return it is the returning block itself.
std::string details_failure(int id, const char* exit_kind) {
  return "Failed to read basic block (id=" + std::to_string(id) +
         ") details from dd_basic_block table. Skipping loop potential exit '" + exit_kind + "'.\n";
}

struct ExitCase {
  const char* what;
  std::string blocks;
  std::string loop_ends;
  // The whole of standard error, so an empty string also demands that the scan reports nothing.
  std::string err;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.what; }

class LoopExits : public DbscanTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(LoopExits, AreDerivedFromTheBlockGraph) {
  make_database(database_, kSchema + kOneLoop + GetParam().blocks);
  DbscanRun result = run("f");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, GetParam().err);
  // The empty line that ends the group is there even when the loop has no exits.
  EXPECT_EQ(result.output, kBegin + GetParam().loop_ends + "\n");
}

// A block is inside when it fits wholly in a range and its branch type has a name: 0x1f8 + 16 =
// 0x208 passes the end at 0x200, so that block is outside. A conditional branch prefers an outside
// jump target to an outside fall-through, giving 0x500 and not 0x400. A return exits at its own
// last instruction, 0x110 + 12 = 0x11c. Only neighbouring equal exits merge: targets 20, 20 give
// one line, but 20, 21, 20 give three. In the last case the details fail for three reasons: no
// block row, no module path, no segment row.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoopExits,
    ::testing::Values(
        ExitCase{"NoBlocks", "", "", ""},
        ExitCase{"OnlyInnerBranches",
                 block(1, 0x100, kCond, 2, 1) + block(2, 0x110, kUncond, -1, 1), "", ""},
        ExitCase{"CondJumpInsideFallThroughOutside",
                 block(1, 0x100, kCond, 20, 1) + block(20, 0x400, kNone, -1, -1),
                 "loop_end \"/bin/app\" 0x400 0\n", ""},
        ExitCase{"CondBothOutsideTakesTheJumpTarget",
                 block(1, 0x100, kCond, 20, 21) + block(20, 0x400, kNone, -1, -1) +
                     block(21, 0x500, kNone, -1, -1),
                 "loop_end \"/bin/app\" 0x500 0\n", ""},
        ExitCase{"CondWithoutJumpTargetFallsThrough",
                 block(1, 0x100, kCond, 20, -1) + block(20, 0x400, kNone, -1, -1),
                 "loop_end \"/bin/app\" 0x400 0\n", ""},
        ExitCase{"CondWithoutSuccessors", block(1, 0x100, kCond, -1, -1), "", ""},
        ExitCase{"UncondOutsideInAnotherModule",
                 block(1, 0x100, kUncond, -1, 20) + block(20, 0x700, kNone, -1, -1, 2),
                 "loop_end \"/lib/lib x.so\" 0x700 0\n", ""},
        ExitCase{"UncondWithoutTargetIsSilent", block(1, 0x100, kUncond, 20, -1), "", ""},
        ExitCase{"RetExitsAtItsLastInstruction", block(1, 0x110, kRet, -1, -1),
                 "loop_end \"/bin/app\" 0x11c 0\n", ""},
        ExitCase{"CallAndNoneNeverExit",
                 block(1, 0x100, kCall, 20, 21) + block(2, 0x110, kNone, 20, 21) +
                     block(20, 0x400, kNone, -1, -1) + block(21, 0x500, kNone, -1, -1),
                 "", ""},
        ExitCase{"UnknownBranchNameIsInsideButNeverExits",
                 block(1, 0x100, kOdd, 20, 20) + block(2, 0x110, kUncond, -1, 1) +
                     block(20, 0x400, kNone, -1, -1),
                 "", ""},
        ExitCase{"NullBranchNameIsNotPartOfTheLoop",
                 block(1, 0x100, kNullName, -1, -1) + block(2, 0x110, kUncond, -1, 1),
                 "loop_end \"/bin/app\" 0x100 0\n", ""},
        ExitCase{"BlockCrossingTheRangeEndIsOutside",
                 block(1, 0x100, kUncond, -1, 2) + block(2, 0x1f8, kNone, -1, -1),
                 "loop_end \"/bin/app\" 0x1f8 0\n", ""},
        ExitCase{"OtherModuleBlockInsideTheRangeIsInside",
                 block(1, 0x100, kUncond, -1, 2) + block(2, 0x180, kNone, -1, -1, 2), "", ""},
        ExitCase{"AdjacentEqualExitsCollapse",
                 block(1, 0x100, kUncond, -1, 20) + block(2, 0x110, kCond, 20, 2) +
                     block(20, 0x400, kNone, -1, -1),
                 "loop_end \"/bin/app\" 0x400 0\n", ""},
        ExitCase{"EqualExitsApartStay",
                 block(1, 0x100, kUncond, -1, 20) + block(2, 0x110, kUncond, -1, 21) +
                     block(3, 0x120, kUncond, -1, 20) + block(20, 0x400, kNone, -1, -1) +
                     block(21, 0x500, kNone, -1, -1),
                 "loop_end \"/bin/app\" 0x400 0\nloop_end \"/bin/app\" 0x500 0\n"
                 "loop_end \"/bin/app\" 0x400 0\n",
                 ""},
        ExitCase{"SameAddressInAnotherModuleIsAnotherExit",
                 block(1, 0x100, kUncond, -1, 20) + block(2, 0x110, kUncond, -1, 21) +
                     block(20, 0x400, kNone, -1, -1) + block(21, 0x400, kNone, -1, -1, 2),
                 "loop_end \"/bin/app\" 0x400 0\nloop_end \"/lib/lib x.so\" 0x400 0\n", ""},
        ExitCase{
            "BlockInTwoOverlappingRangesGivesOneExit",
            "INSERT INTO dd_function_range(func_inst, start_rva, size) VALUES (1, 256, 32);\n" +
                block(1, 0x100, kUncond, -1, 20) + block(20, 0x400, kNone, -1, -1),
            "loop_end \"/bin/app\" 0x400 0\n", ""},
        ExitCase{"MissingDetailsAreReportedAndSkipped",
                 block(1, 0x100, kUncond, -1, 99) + block(2, 0x110, kRet, -1, -1, 3) +
                     block(3, 0x120, kCond, 21, 3) + block(4, 0x130, kUncond, -1, 20) +
                     block(20, 0x400, kNone, -1, -1) + block(21, 0x500, kNone, -1, -1, 4),
                 "loop_end \"/bin/app\" 0x400 0\n",
                 details_failure(99, "by jump") + details_failure(2, "by ret") +
                     details_failure(21, "by conditional jump")}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return info.param.what; });

// The details of a block come from its first row that has a module path.
TEST_F(DbscanTest, BlockDetailsOfAKnownAndAnUnknownBlock) {
  // Segment 2 leads to module file 2, hence the library path below. The last instruction starts at
  // 0x2000 + 12 = 0x200c.
  make_database(database_, kSchema + block(7, 0x2000, kNone, -1, -1, 2));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(database_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  BlockDetails details;
  EXPECT_TRUE(read_block_details(db, 7, details));
  EXPECT_EQ(details.module_path, "/lib/lib x.so");
  EXPECT_EQ(details.start_address, 0x2000u);
  EXPECT_EQ(details.last_instr_address, 0x200cu);
  // Id 8 has no row. The result has to be false even though details still holds the values of
  // block 7.
  EXPECT_FALSE(read_block_details(db, 8, details));
  sqlite3_close(db);
}

// One statement reads the details of block after block, bound to each id:
// a block without details between two reads changes neither.
TEST_F(DbscanTest, OneReaderReadsTheDetailsOfBlockAfterBlock) {
  make_database(database_,
                kSchema + block(7, 0x2000, kNone, -1, -1, 2) + block(9, 0x3000, kRet, -1, -1));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(database_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  {
    // The inner scope destroys the reader before sqlite3_close, which refuses to close a
    // connection that still has unfinalized statements.
    BlockDetailsReader reader(db);
    // The second round reads block 7 again after block 9, so a row or binding left over from an
    // earlier read would show.
    for (int round = 0; round < 2; ++round) {
      BlockDetails details;
      EXPECT_TRUE(reader.read(7, details));
      EXPECT_EQ(details.module_path, "/lib/lib x.so");
      EXPECT_EQ(details.start_address, 0x2000u);
      EXPECT_FALSE(reader.read(8, details));
      // Clears the values of block 7, so that the fields checked next can only come from the read
      // of block 9.
      details = {};
      EXPECT_TRUE(reader.read(9, details));
      EXPECT_EQ(details.module_path, "/bin/app");
      EXPECT_EQ(details.start_address, 0x3000u);
    }
  }
  sqlite3_close(db);
}

// The match is exact in case and length: '%cond' and '%Cond ' with a trailing space both give
// None, the same kind as '%None'. That is why a block of type kOdd can lie inside a loop but never
// exits it.
TEST(BranchKind, OnlyTheExactNamesHaveAKind) {
  EXPECT_EQ(branch_kind_from_name("%Cond"), BranchKind::Cond);
  EXPECT_EQ(branch_kind_from_name("%Uncond"), BranchKind::Uncond);
  EXPECT_EQ(branch_kind_from_name("%Ret"), BranchKind::Ret);
  EXPECT_EQ(branch_kind_from_name("%Call"), BranchKind::Call);
  EXPECT_EQ(branch_kind_from_name("%None"), BranchKind::None);
  EXPECT_EQ(branch_kind_from_name("%cond"), BranchKind::None);
  EXPECT_EQ(branch_kind_from_name("%Cond "), BranchKind::None);
}

// --- Failures ------------------------------------------------------------

const std::string kIncompatible =
    "Version of the database is not compatible. Make sure it has last instruction address "
    "column in basic block table.\n";

// Each kind is a way to prepare the database file, carried out by the switch in the test below.
enum class DatabaseKind { Missing, WithoutLastInstrColumn, WithoutBlockTable, NotADatabase };

struct UnusableDatabaseCase {
  const char* what;
  DatabaseKind kind;
  int status;
  // Chooses the expected message: true for the one that names the database path, false for
  // kIncompatible.
  bool open_failure;
};

void PrintTo(const UnusableDatabaseCase& c, std::ostream* os) { *os << c.what; }

class UnusableDatabase : public DbscanTest,
                         public ::testing::WithParamInterface<UnusableDatabaseCase> {};

TEST_P(UnusableDatabase, LeavesTheOutputUntouched) {
  switch (GetParam().kind) {
    case DatabaseKind::Missing:
      // No file is made, so opening the database is what fails.
      break;
    case DatabaseKind::WithoutLastInstrColumn:
      make_database(database_, "CREATE TABLE dd_basic_block(start_rva, size, next_bb);");
      break;
    case DatabaseKind::WithoutBlockTable:
      make_database(database_, "CREATE TABLE dd_function(name TEXT);");
      break;
    case DatabaseKind::NotADatabase:
      // SQLite does not read the file when it opens it. Content that is no database is noticed
      // only by the first query, so this case ends in the incompatible message and not in the open
      // failure.
      write_file(database_, std::string(5000, 'z'));
      break;
  }
  // Written before the scan, so a scan that opened or truncated its output too early would lose
  // this text.
  write_file(output_, "earlier loops\n");
  DbscanRun result = run("f");
  EXPECT_EQ(result.status, GetParam().status);
  EXPECT_EQ(testing::without_hints(result.err), GetParam().open_failure
                                                    ? "Filed to open database: " + database_ + "\n"
                                                    : kIncompatible);
  EXPECT_EQ(result.output, "earlier loops\n");
}

// Status 1 means that the database could not be opened, 2 that it opened but the check for the
// last instruction column failed. Callers of the program see the same two values.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableDatabase,
    ::testing::Values(UnusableDatabaseCase{"Missing", DatabaseKind::Missing, 1, true},
                      UnusableDatabaseCase{"WithoutLastInstrColumn",
                                           DatabaseKind::WithoutLastInstrColumn, 2, false},
                      UnusableDatabaseCase{"WithoutBlockTable", DatabaseKind::WithoutBlockTable, 2,
                                           false},
                      UnusableDatabaseCase{"NotADatabase", DatabaseKind::NotADatabase, 2, false}),
    [](const ::testing::TestParamInfo<UnusableDatabaseCase>& info) { return info.param.what; });

// SQLite creates a missing file when it is opened with the create flag, so a mistyped path would
// leave an empty database behind.
TEST_F(DbscanTest, MissingDatabaseIsNotCreated) {
  run("f");
  EXPECT_FALSE(std::filesystem::exists(database_));
}

TEST_F(DbscanTest, OutputInAMissingFolder) {
  make_database(database_, loop_numbers_database());
  // The database is a good one and only the parent folder of the output is absent, so the failure
  // can come from nothing but creating the file.
  const std::string output = folder_ / "missing/loops.txt";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_dbscan(database_, "f", output), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Filed to create loop definitions file: " + output + "\nzemloclient: " + output +
                ": No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(DbscanTest, FailedWriteIsNotASuccess) {
  const testing::SmallFileSystem full(folder_ / "full", 16 * 4096, 0);
  // The test needs a mounted file system of its own; where that cannot be had it is skipped with
  // the reason, not failed.
  if (!full.mounted()) GTEST_SKIP() << full.why_not();
  const std::string full_output = folder_ / "full/loops.txt";
  // The database stays in the parent folder, outside the small file system, so that only writing
  // the output runs out of space.
  make_database(database_, loop_numbers_database());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_dbscan(database_, "f", full_output), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to write loop definitions file: " + full_output +
                "\nzemloclient: " + full_output + ": No space left on device\n");
}

// Only the column check needs a table; the other statements then find
// nothing, and each table and column they read is named as missing.
TEST_F(DbscanTest, CompatibleDatabaseWithoutLoopTables) {
  // These two columns are enough to pass the compatibility check, so the scan goes on and ends
  // with status 0 in spite of the missing tables.
  make_database(database_, "CREATE TABLE dd_basic_block(start_rva, last_instr_rva);");
  write_file(output_, "earlier loops\n");
  DbscanRun result = run("");
  EXPECT_EQ(result.status, 0);
  std::string missing;
  // The order matters, because the messages are joined and compared as one string. The two columns
  // that do exist, start_rva and last_instr_rva, must not be named.
  for (const char* what :
       {"the database has no table dd_function", "the database has no table dd_function_instance",
        "the database has no table dd_function_range",
        "the database has no table dd_module_segment", "the database has no table dd_module_file",
        "the table dd_basic_block has no column size",
        "the table dd_basic_block has no column next_bb",
        "the table dd_basic_block has no column jump_target_bb",
        "the table dd_basic_block has no column branch_type",
        "the table dd_basic_block has no column mod_seg",
        "the database has no table dd_branch_type"}) {
    missing += std::string("dbscan: ") + what +
               ", which dbscan reads: loops or exits may be missing from the loops file\n";
  }
  EXPECT_EQ(result.err, missing);
  // Without dd_function no loop is found, which counts as an empty result: the earlier text is
  // replaced, not kept.
  EXPECT_EQ(result.output, "");
}

// The database is only read: its bytes are the same after a scan.
TEST_F(DbscanTest, DatabaseIsNotWritten) {
  make_database(database_, loop_numbers_database());
  const std::string before = read_file(database_);
  // The status is checked first, since a scan that gave up early would leave the bytes alone too
  // and prove nothing.
  EXPECT_EQ(run("f").status, 0);
  EXPECT_EQ(read_file(database_), before);
}

// --- The real program ----------------------------------------------------

TEST_F(DbscanTest, ProgramWritesTheLoops) {
  make_database(database_, loop_numbers_database());
  testing::CommandResult client = run_client({"dbscan", database_, "f", output_});
  EXPECT_EQ(client.status, 0);
  EXPECT_EQ(client.err, "");
  // The loops go to the file only; standard output stays empty.
  EXPECT_EQ(client.out, "");
  EXPECT_EQ(read_file(output_), kLoopNumbersOutput);
}

TEST_F(DbscanTest, ProgramTakesAnApostropheAsText) {
  // Function 6 is the o'brien loop and 1 is a foo loop, each with an instance. Only address 16,
  // written 0x10, may appear; 0x20 in the file would mean that the name selected too much. The
  // number is 0 because a single function matches.
  make_database(database_, kSchema + kFunctionNames + R"sql(
INSERT INTO dd_function_instance(function, start_rva, mod_seg) VALUES (6, 16, 1), (1, 32, 1);
)sql");
  testing::CommandResult client = run_client({"dbscan", database_, "o'brien", output_});
  EXPECT_EQ(client.status, 0);
  EXPECT_EQ(client.err, "");
  EXPECT_EQ(read_file(output_), "loop_begin \"/bin/app\" 0x10 0\n\n");
}

TEST_F(DbscanTest, ProgramReportsUnusableInputs) {
  write_file(output_, "earlier loops\n");
  testing::CommandResult missing = run_client({"dbscan", database_, "f", output_});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Filed to open database: " + database_ + "\n");

  // The database path now exists but holds plain text, which moves the failure from opening
  // (status 1) to the first query (status 2).
  write_file(database_, "not a database");
  testing::CommandResult not_database = run_client({"dbscan", database_, "f", output_});
  EXPECT_EQ(not_database.status, 2);
  EXPECT_EQ(testing::without_hints(not_database.err), kIncompatible);
  // One check covers both failed runs, since neither may touch the earlier file.
  EXPECT_EQ(read_file(output_), "earlier loops\n");

  // The text file has to go first, so that the tables are made in a new database and not in a file
  // that is none.
  std::filesystem::remove(database_);
  make_database(database_, loop_numbers_database());
  const testing::SmallFileSystem full(folder_ / "full", 16 * 4096, 0);
  // Skipping returns from the test at this point, so the part that needs the mount comes last and
  // the checks above run on every machine.
  if (!full.mounted()) GTEST_SKIP() << full.why_not();
  const std::string full_output = folder_ / "full/loops.txt";
  testing::CommandResult full_disk = run_client({"dbscan", database_, "f", full_output});
  EXPECT_EQ(full_disk.status, 1);
  EXPECT_EQ(full_disk.err, "Failed to write loop definitions file: " + full_output +
                               "\nzemloclient: " + full_output + ": No space left on device\n");
}

}  // namespace
}  // namespace zemlo
