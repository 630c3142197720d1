// dbscan on databases that break while they are read: corrupt pages and a
// lock held by another program. A failed read must never pass for a complete
// scan, and the previous loops file must stay as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "loops_test_support.h"
#include "support/analysis_database.h"
#include "support/files.h"
#include "support/run_command.h"

namespace zemlo {
namespace {

using testing::make_database;
using testing::read_file;
using testing::run_client;
using testing::TempDir;
using testing::write_file;

// 100 loop functions of f with three instances each, ten blocks per instance
// and exits by jump and by return: about 40 pages of 4096 bytes.
const std::string kFixture = std::string(testing::kAnalysisDatabaseTables) + R"sql(
INSERT INTO dd_branch_type(rowid, name) VALUES
  (1, '%None'), (2, '%Cond'), (3, '%Uncond'), (4, '%Call'), (5, '%Ret');
INSERT INTO dd_module_file(rowid, bin_located_path) VALUES (1, '/bin/app');
INSERT INTO dd_module_segment(rowid, mod_file) VALUES (1, 1);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3010)
INSERT INTO dd_basic_block(rowid, start_rva, size, last_instr_rva, next_bb, jump_target_bb,
                           branch_type, mod_seg)
  SELECT i, 4096 + i * 16, 16, 4096 + i * 16 + 12, i + 1,
         CASE WHEN i % 10 = 3 THEN i + 15 ELSE -1 END,
         CASE WHEN i % 10 = 3 THEN 3 WHEN i % 10 = 7 THEN 5 ELSE 1 END, 1
  FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO dd_function(rowid, name) SELECT i, '{loop}' || i || ' f' FROM n WHERE i <= 100;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO dd_function_instance(rowid, function, start_rva, mod_seg)
  SELECT i, (i - 1) / 3 + 1, 4096 + i * 160, 1 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO dd_function_range(func_inst, start_rva, size) SELECT i, 4096 + i * 160, 160 FROM n;
)sql";

const std::string kIncompatible =
    "Version of the database is not compatible. Make sure it has last instruction address "
    "column in basic block table.\n";
const std::string kPrevious = "loops of an earlier scan\n";
namespace fs = std::filesystem;

class DbscanFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    make_database(fixture_, kFixture);
    testing::CommandResult clean = run_client({"dbscan", fixture_, "f", complete_});
    ASSERT_EQ(clean.status, 0) << clean.err;
    complete_err_ = clean.err;
    ASSERT_GT(read_file(complete_).size(), 10000u);
  }

  TempDir folder_;
  const std::string fixture_ = folder_ / "fixture.db";
  const std::string complete_ = folder_ / "complete.txt";
  std::string complete_err_;  // the blocks whose details are missing
};

// Every page but the first (the schema, whose loss makes the database
// incompatible) holds rows the scan reads. Forty bytes flipped at the start of
// a page break its header, which SQLite notices when it reads the page.
TEST_F(DbscanFailure, CorruptPageStopsTheScanAndKeepsThePreviousFile) {
  const std::string pristine = read_file(fixture_);
  constexpr size_t kPage = 4096;
  ASSERT_EQ(pristine.size() % kPage, 0u);
  const size_t pages = pristine.size() / kPage;
  ASSERT_GE(pages, 20u);
  for (size_t page = 2; page <= pages; ++page) {
    SCOPED_TRACE(::testing::Message() << "page " << page);
    TempDir run_folder;
    const std::string database = run_folder / "analysis.db";
    const std::string output = run_folder / "loops.txt";
    std::string corrupt = pristine;
    for (size_t i = 0; i < 40; ++i) corrupt[(page - 1) * kPage + i] ^= 0x5a;
    write_file(database, corrupt);
    write_file(output, kPrevious);

    testing::CommandResult client = run_client({"dbscan", database, "f", output});
    EXPECT_EQ(client.status, 1);
    EXPECT_TRUE(client.err.starts_with("dbscan: the database is corrupt: ")) << client.err;
    EXPECT_EQ(std::count(client.err.begin(), client.err.end(), '\n'), 1) << client.err;
    EXPECT_EQ(read_file(output), kPrevious);
    EXPECT_EQ(testing::files_below(run_folder.path()),
              (std::set<std::string>{"analysis.db", "loops.txt"}));
    EXPECT_EQ(read_file(database), corrupt);
  }
}

// Bytes flipped inside the rows may change values without SQLite noticing;
// whatever happens, a status of 0 comes with a file that ends a group, and a
// failure leaves the previous file.
TEST_F(DbscanFailure, FlippedRowBytesGiveAWholeFileOrAFailure) {
  const std::string pristine = read_file(fixture_);
  constexpr size_t kPage = 4096;
  for (size_t page = 2; page <= pristine.size() / kPage; ++page) {
    SCOPED_TRACE(::testing::Message() << "page " << page);
    TempDir run_folder;
    const std::string database = run_folder / "analysis.db";
    const std::string output = run_folder / "loops.txt";
    std::string corrupt = pristine;
    for (size_t i = 0; i < 40; ++i) corrupt[page * kPage - 1000 + i] ^= 0xff;
    write_file(database, corrupt);
    write_file(output, kPrevious);

    testing::CommandResult client = run_client({"dbscan", database, "f", output});
    const std::string written = read_file(output);
    if (client.status == 0) {
      EXPECT_TRUE(written.empty() || written.ends_with("\n\n")) << written.size();
      EXPECT_EQ(client.err.find("dbscan:"), std::string::npos) << client.err;
    } else {
      EXPECT_EQ(client.status, 1);
      EXPECT_TRUE(client.err.starts_with("dbscan: the database is corrupt: ")) << client.err;
      EXPECT_EQ(written, kPrevious);
    }
    EXPECT_EQ(testing::files_below(run_folder.path()),
              (std::set<std::string>{"analysis.db", "loops.txt"}));
  }
}

// Another program holds the database under BEGIN EXCLUSIVE.
class LockedDatabase : public DbscanFailure {
 protected:
  void lock() {
    ASSERT_EQ(sqlite3_open(fixture_.c_str(), &holder_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void unlock() {
    sqlite3_exec(holder_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder_);
    holder_ = nullptr;
  }
  void TearDown() override {
    if (holder_) unlock();
  }

  sqlite3* holder_ = nullptr;
  const std::string output_ = folder_ / "loops.txt";
};

TEST_F(LockedDatabase, StillLockedAfterTheWaitIsReportedAsLocked) {
  lock();
  write_file(output_, kPrevious);
  const auto start = std::chrono::steady_clock::now();
  testing::CommandResult client = run_client({"dbscan", fixture_, "f", output_});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(client.status, 2);
  EXPECT_EQ(client.err, kIncompatible + "dbscan: the database is locked by another program\n");
  EXPECT_EQ(read_file(output_), kPrevious);
  // It waited for the lock, but not without end.
  EXPECT_GE(waited, std::chrono::milliseconds(1500));
  EXPECT_LT(waited, std::chrono::seconds(30));
}

TEST_F(LockedDatabase, LockReleasedWithinTheWaitGivesTheLoops) {
  lock();
  std::thread release([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    unlock();
  });
  testing::CommandResult client = run_client({"dbscan", fixture_, "f", output_});
  release.join();
  EXPECT_EQ(client.status, 0);
  EXPECT_EQ(client.err, complete_err_);
  EXPECT_EQ(read_file(output_), read_file(complete_));
}

// A scan writes nothing beside the database (no journal, no temporary file)
// and leaves only the loops file beside its own output.
TEST_F(DbscanFailure, ScanLeavesNothingBesideTheDatabaseOrTheOutput) {
  const std::string before = read_file(fixture_);
  testing::CommandResult client = run_client({"dbscan", fixture_, "f", folder_ / "again.txt"});
  EXPECT_EQ(client.status, 0);
  EXPECT_EQ(testing::files_below(folder_.path()),
            (std::set<std::string>{"fixture.db", "complete.txt", "again.txt"}));
  EXPECT_EQ(read_file(fixture_), before);
  EXPECT_EQ(read_file(folder_ / "again.txt"), read_file(complete_));
}

// --- Databases that are not what they seem --------------------------------

// Three loop functions of f, one instance each: the first in a module whose
// path holds a line break, the second leaving the loop into such a module, the
// third plain.
const std::string kLineBreakPaths = std::string(testing::kAnalysisDatabaseTables) + R"sql(
INSERT INTO dd_branch_type(rowid, name) VALUES (1, '%None'), (2, '%Cond'), (3, '%Uncond');
INSERT INTO dd_module_file(rowid, bin_located_path) VALUES
  (1, '/bin/app' || char(10) || 'loop_begin "/bin/other" 0x0 5'), (2, '/bin/app'),
  (3, '/lib/a' || char(10) || 'b.so');
INSERT INTO dd_module_segment(rowid, mod_file) VALUES (1, 1), (2, 2), (3, 3);
INSERT INTO dd_function(rowid, name) VALUES (1, '{loop}1 f'), (2, '{loop}2 f'), (3, '{loop}3 f');
INSERT INTO dd_function_instance(rowid, function, start_rva, mod_seg) VALUES
  (1, 1, 4096, 1), (2, 2, 8192, 2), (3, 3, 12288, 2);
INSERT INTO dd_function_range(func_inst, start_rva, size) VALUES
  (1, 4096, 32), (2, 8192, 32), (3, 12288, 32);
INSERT INTO dd_basic_block(rowid, start_rva, size, last_instr_rva, next_bb, jump_target_bb,
                           branch_type, mod_seg) VALUES
  (1, 4096, 16, 4108, 2, -1, 1, 1), (2, 4112, 16, 4124, -1, 9, 3, 1),
  (3, 8192, 16, 8204, 4, -1, 1, 2), (4, 8208, 16, 8220, -1, 10, 3, 2),
  (5, 12288, 16, 12300, 6, -1, 1, 2), (6, 12304, 16, 12316, -1, 9, 3, 2),
  (9, 65536, 16, 65548, -1, -1, 1, 2), (10, 0, 16, 12, -1, -1, 1, 3);
)sql";

// A database whose change was cut off half way: its journal is left beside
// it, hot, as a program that stopped in the middle of a write leaves it.
void make_hot_journal(const std::string& database) {
  make_database(database, kFixture);
  const std::string writer = database + ".writing";
  fs::copy_file(database, writer);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(writer.c_str(), &db), SQLITE_OK);
  // A cache of a few pages, so the change reaches the file before the end.
  sqlite3_exec(db, "PRAGMA cache_size=2; BEGIN; UPDATE dd_basic_block SET size = size + 1;",
               nullptr, nullptr, nullptr);
  ASSERT_TRUE(fs::exists(writer + "-journal"));
  fs::copy_file(writer, database, fs::copy_options::overwrite_existing);
  fs::copy_file(writer + "-journal", database + "-journal");
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  fs::remove(writer);
}

// The first `keep` bytes of the fixture.
void make_cut(const std::string& database, size_t keep) {
  make_database(database, kFixture);
  fs::resize_file(database, keep);
}

// The number of pages the header of the database file at `path` gives.
uint64_t header_pages(const std::string& path) {
  const std::string header = read_file(path).substr(0, 100);
  uint64_t pages = 0;
  for (int i = 28; i < 32; ++i) pages = pages << 8 | static_cast<unsigned char>(header[i]);
  return pages;
}

const std::string kMissing =
    ", which dbscan reads: loops or exits may be missing from the loops file\n";

struct OddDatabase {
  const char* name;
  std::function<void(const std::string& database)> make;
  int status;
  // Standard error, given the database's path.
  std::function<std::string(const std::string& database)> err;
  // The loops file, or nullopt when the earlier one must stay.
  std::optional<std::string> output;
};

const OddDatabase kOddDatabases[] = {
    {"MissingTableIsNamed",
     [](const std::string& db) { make_database(db, kFixture + "DROP TABLE dd_function_range;"); },
     0,
     [](const std::string&) {
       return "dbscan: the database has no table dd_function_range" + kMissing;
     },
     std::nullopt},
    {"MissingColumnIsNamed",
     [](const std::string& db) {
       make_database(
           db, kFixture + "ALTER TABLE dd_module_file RENAME COLUMN bin_located_path TO path;");
     },
     0,
     [](const std::string&) {
       return "dbscan: the table dd_module_file has no column bin_located_path" + kMissing;
     },
     ""},
    {"TableWithoutRowidIsNamed",
     [](const std::string& db) {
       make_database(db, kFixture +
                             "DROP TABLE dd_branch_type; CREATE TABLE dd_branch_type(name TEXT "
                             "PRIMARY KEY) WITHOUT ROWID;");
     },
     0,
     [](const std::string&) {
       return "dbscan: the table dd_branch_type has no column rowid" + kMissing;
     },
     std::nullopt},
    {"LineBreakInAModulePathIsRefused",
     [](const std::string& db) { make_database(db, kLineBreakPaths); }, 0,
     [](const std::string&) {
       return std::string(
           "dbscan: left out loop instance 1: its module path \"/bin/app\\nloop_begin "
           "\"/bin/other\" 0x0 5\" holds a line break, which no line of a loops file can hold\n"
           "dbscan: left out loop instance 2: its module path \"/lib/a\\nb.so\" holds a line "
           "break, which no line of a loops file can hold\n");
     },
     "loop_begin \"/bin/app\" 0x3000 2\nloop_end \"/bin/app\" 0x10000 2\n\n"},
    {"HotJournalIsNamed", make_hot_journal, 2,
     [](const std::string& db) {
       return kIncompatible + "dbscan: the database has a hot journal (" + db +
              "-journal): a program stopped while it was writing to the database, and that "
              "write must be rolled back before the database can be read; opening the database "
              "once with write access does that\n";
     },
     std::nullopt},
    {"DatabaseCutAtAPageIsNamed", [](const std::string& db) { make_cut(db, 4 * 4096); }, 2,
     [](const std::string& db) {
       return kIncompatible +
              "dbscan: the database is corrupt: database disk image is malformed (the file is cut "
              "short: it holds 16384 bytes of the " +
              std::to_string(header_pages(db) * 4096) + " its header gives)\n";
     },
     std::nullopt},
};

void PrintTo(const OddDatabase& c, std::ostream* os) { *os << c.name; }

class OddDatabases : public ::testing::TestWithParam<OddDatabase> {};

TEST_P(OddDatabases, SayWhatIsWrongAndWriteNoBrokenLine) {
  const OddDatabase& c = GetParam();
  TempDir folder;
  const std::string database = folder / "analysis.db";
  const std::string output = folder / "loops.txt";
  c.make(database);
  write_file(output, kPrevious);
  const testing::CommandResult client = run_client({"dbscan", database, "f", output});
  EXPECT_EQ(client.status, c.status);
  EXPECT_EQ(client.err, c.err(database));
  const std::string written = read_file(output);
  if (c.output) {
    EXPECT_EQ(written, *c.output);
  } else if (c.status != 0) {
    EXPECT_EQ(written, kPrevious);
  }
  // Whatever it wrote, every line is a whole loop_begin or loop_end line, or
  // the empty line that ends a group.
  if (c.status == 0) {
    std::istringstream lines(written);
    std::string line;
    while (std::getline(lines, line)) {
      EXPECT_TRUE(line.empty() || line.starts_with("loop_begin \"/") ||
                  line.starts_with("loop_end \"/"))
          << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OddDatabases, ::testing::ValuesIn(kOddDatabases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zemlo
