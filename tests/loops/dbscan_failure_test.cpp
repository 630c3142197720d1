// dbscan on databases that break while they are read: corrupt pages and a
// lock held by another program. A failed read must never pass for a complete
// scan, and the previous loops file must stay as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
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

}  // namespace
}  // namespace zemlo
