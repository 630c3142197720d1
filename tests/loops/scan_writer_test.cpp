// The writing of the loops found as a loop definitions file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "loops/scan.h"
#include "support/files.h"
#include "support/special_files.h"

namespace zemlo {
namespace {

using testing::read_file;
using testing::TempDir;

class WriteLoopDefinitions : public ::testing::Test {
 protected:
  TempDir directory_;
  std::string output_ = directory_ / "loops.txt";
};

TEST_F(WriteLoopDefinitions, WritesOneGroupPerEntryNumberedByPosition) {
  const std::vector<zemlo::LoopEntry> entries = {{0x5d0, {0x600, 0x618}, {}}, {0x5e4, {0x5f8}, {}}};
  ASSERT_EQ(zemlo::write_loop_definitions("bin/app", entries, output_), 0);
  EXPECT_EQ(read_file(output_),
            "loop_begin \"bin/app\" 0x5d0 0\n"
            "loop_end \"bin/app\" 0x600 0\n"
            "loop_end \"bin/app\" 0x618 0\n"
            "\n"
            "loop_begin \"bin/app\" 0x5e4 1\n"
            "loop_end \"bin/app\" 0x5f8 1\n"
            "\n");
}

TEST_F(WriteLoopDefinitions, NumbersInHexadecimalFromTheEleventhLoopOn) {
  std::vector<zemlo::LoopEntry> entries(17);
  for (uint64_t i = 0; i < entries.size(); ++i) entries[i].head = i;
  ASSERT_EQ(zemlo::write_loop_definitions("a b\"c", entries, output_), 0);
  const std::string text = read_file(output_);
  EXPECT_NE(text.find("\n\nloop_begin \"a b\"c\" 0x9 9\n\nloop_begin \"a b\"c\" 0xa a\n\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n\nloop_begin \"a b\"c\" 0x10 10\n\n"), std::string::npos);
}

TEST_F(WriteLoopDefinitions, WithoutLoopsLeavesAnEmptyFileAndWithoutAFolderNone) {
  std::ofstream(output_) << "old content";
  EXPECT_EQ(zemlo::write_loop_definitions("app", {}, output_), 0);
  EXPECT_TRUE(std::filesystem::exists(output_));
  EXPECT_EQ(std::filesystem::file_size(output_), 0u);

  const std::string missing = directory_ / "missing/loops.txt";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(zemlo::write_loop_definitions("app", {{1, {2}, {}}}, missing), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Filed to create loop definitions file: " + missing + "\nzemloclient: " + missing +
                ": No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(WriteLoopDefinitions, AWriteThatDoesNotReachTheDiskFails) {
  const testing::SmallFileSystem full(directory_ / "full", 16 * 4096, 0);
  if (!full.mounted()) GTEST_SKIP() << full.why_not();
  const std::string output = directory_ / "full/loops.txt";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(zemlo::write_loop_definitions("app", {{1, {2}, {}}}, output), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to write loop definitions file: " + output + "\nzemloclient: " + output +
                ": No space left on device\n");
}

}  // namespace
}  // namespace zemlo
