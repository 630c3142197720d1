// Runs the real zemloclient summary on result files.
#include <gtest/gtest.h>

#include <fstream>

#include "resultwriter/result_writer.h"
#include "support/files.h"
#include "support/run_command.h"
#include "worked_example.h"

namespace zemlo {
namespace {

using testing::read_file;
using testing::run_command;
using testing::TempDir;

TEST(SummaryCommandTest, PrintsEveryBlockOfAFile) {
  TempDir dir;
  {
    // The inner scope destroys the stream before the command starts, so buffered bytes reach the
    // file before another process reads it.
    std::ofstream out(dir / "r.zres", std::ios::binary);
    tools::ResultFileWriter writer(out);
    const std::vector<tools::BlockSpec> blocks = testing::worked_example_blocks();
    // The exact match on the output below also proves that this record leaves no trace in the
    // summary.
    writer.add_string("APP0", "ignored");
    writer.add_block(blocks[0], 6);  // compressed
    writer.add_block(blocks[1]);
  }
  const auto result = run_command({ZEMLO_CLIENT, "summary", dir / "r.zres"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, testing::kWorkedExampleSummary);
}

TEST(SummaryCommandTest, FileWithoutRootPrintsTheEmptyRoot) {
  TempDir dir;
  // The explicit length keeps the zero byte, at which a plain literal would end. The temporary
  // stream closes at the end of this statement.
  std::ofstream(dir / "r.zres", std::ios::binary) << std::string("\x01\x00", 2);
  const auto result = run_command({ZEMLO_CLIENT, "summary", dir / "r.zres"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.substr(0, 33), "Block ID:                       0");
  // The 33 characters of the line plus three newlines make 36.
  EXPECT_EQ(result.out.substr(result.out.size() - 36), "Hit maps:                       0\n\n\n");
}

TEST(SummaryCommandTest, ReportsFilesThatCannotBeLoaded) {
  TempDir dir;
  // This file opens but starts with 2 instead of 1; it must fail with the same message as a
  // missing one.
  std::ofstream(dir / "v2.zres", std::ios::binary) << std::string("\x02\x00", 2);
  for (const std::string& path : {dir / "missing.zres", dir / "v2.zres"}) {
    const auto result = run_command({ZEMLO_CLIENT, "summary", path});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(testing::without_hints(result.err), "Failed to load file: " + path + "\n");
  }
}

TEST(SummaryCommandTest, BundledSampleLoads) {
  const auto result = run_command(
      {ZEMLO_CLIENT, "summary", std::string(ZEMLO_SOURCE_DIR) + "/samples/sample.zres"});
  EXPECT_EQ(result.status, 0);
  // The closing newline rules out longer names that merely begin this way.
  EXPECT_NE(result.out.find("Block name:                     s matrix_multiply\n"),
            std::string::npos);
}

}  // namespace
}  // namespace zemlo
