/*
 * Checks the loop definitions file byte for byte: what is written, and what is left on disk when
 * writing fails or is given up. Each test takes a LoopDefinitionsFile through the same order of
 * calls: create(), any number of write_loop_group(), then close() or discard(), and afterwards
 * reads the path back. Everything happens in a temporary folder of the test's own. The tests of
 * error messages compare the whole of stderr, so a change of wording or an extra message fails
 * them.
 */
#include "loops/loop_definitions_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <vector>

#include "loops_test_support.h"
#include "support/files.h"
#include "support/special_files.h"

namespace zemlo {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The arguments of one write_loop_group() call, in the order it takes them. Each exit has a module
// path of its own, but the loop number is given once and ends up on every line of the group.
struct Group {
  std::string module_path;
  uint64_t begin_address;
  std::vector<LoopExit> exits;
  uint64_t loop_number;
};

struct FormatCase {
  // Serves as the test's name suffix too, so it must be unique among the cases and hold only
  // characters GoogleTest accepts in names, which rules out spaces.
  const char* what;
  std::vector<Group> groups;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FormatCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.what; }

class LoopDefinitionsFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(LoopDefinitionsFormat, WritesGroupsAsText) {
  TempDir folder;
  const std::string path = folder / "loops.txt";
  LoopDefinitionsFile file;
  ASSERT_TRUE(file.create(path));
  for (const Group& group : GetParam().groups) {
    file.write_loop_group(group.module_path, group.begin_address, group.exits, group.loop_number);
  }
  // Has to come before the read: writes are buffered, and the path gets its new contents only when
  // the file is closed.
  EXPECT_TRUE(file.close());
  EXPECT_EQ(read_file(path), GetParam().expected);
}

// Addresses are lower-case hex with 0x and no padding, so 0xAB gives 0xab and zero gives 0x0. Loop
// numbers are hex without a prefix: 10 gives a, 16 gives 10, 255 gives ff. An empty line ends each
// group, even one without exits. Exits keep the order they were given in, and paths go between the
// quotes as they are, so a quote inside a path is not escaped.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoopDefinitionsFormat,
    ::testing::Values(
        FormatCase{"NoLoopsIsEmpty", {}, ""},
        FormatCase{
            "LoopWithoutExits", {{"bin/app", 0x5d0, {}, 0}}, "loop_begin \"bin/app\" 0x5d0 0\n\n"},
        FormatCase{"TwoGroups",
                   {{"bin/app", 0x5d0, {{"bin/app", 0x600}, {"bin/app", 0x618}}, 0},
                    {"bin/app", 0x5e4, {{"bin/app", 0x5f8}}, 1}},
                   "loop_begin \"bin/app\" 0x5d0 0\n"
                   "loop_end \"bin/app\" 0x600 0\n"
                   "loop_end \"bin/app\" 0x618 0\n"
                   "\n"
                   "loop_begin \"bin/app\" 0x5e4 1\n"
                   "loop_end \"bin/app\" 0x5f8 1\n"
                   "\n"},
        FormatCase{"ExitsKeepTheirOwnModule",
                   {{"/lib/a.so", 0x10, {{"/lib/b.so", 0x20}, {"/lib/a.so", 0x20}}, 3}},
                   "loop_begin \"/lib/a.so\" 0x10 3\n"
                   "loop_end \"/lib/b.so\" 0x20 3\n"
                   "loop_end \"/lib/a.so\" 0x20 3\n\n"},
        FormatCase{"AddressZeroAndTopBitSet",
                   {{"m", 0, {{"m", 0xfedcba9876543210}}, 0}},
                   "loop_begin \"m\" 0x0 0\nloop_end \"m\" 0xfedcba9876543210 0\n\n"},
        FormatCase{
            "LoopNumbersInHexWithoutPrefix",
            {{"m", 1, {}, 10}, {"m", 1, {}, 16}, {"m", 1, {}, 255}},
            "loop_begin \"m\" 0x1 a\n\nloop_begin \"m\" 0x1 10\n\nloop_begin \"m\" 0x1 ff\n\n"},
        FormatCase{"PathsWrittenUnescaped",
                   {{"my dir/a \"b\".so", 0xAB, {{"x\\y", 0xcd}}, 0}},
                   "loop_begin \"my dir/a \"b\".so\" 0xab 0\nloop_end \"x\\y\" 0xcd 0\n\n"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.what; });

TEST(LoopDefinitionsFile, ReplacesAnExistingFileEntirely) {
  TempDir folder;
  const std::string path = folder / "loops.txt";
  // Far longer than the one group written below, so any tail of the old contents would show in the
  // comparison.
  write_file(path, std::string(1000, 'x'));
  LoopDefinitionsFile file;
  ASSERT_TRUE(file.create(path));
  file.write_loop_group("m", 0x1, {}, 0);
  EXPECT_TRUE(file.close());
  EXPECT_EQ(read_file(path), "loop_begin \"m\" 0x1 0\n\n");
}

TEST(LoopDefinitionsFile, MissingFolderIsReportedAndNothingIsMade) {
  TempDir folder;
  const std::string path = folder / "no such folder/loops.txt";
  LoopDefinitionsFile file;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(file.create(path));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Filed to create loop definitions file: " + path + "\nzemloclient: " + path +
                ": No such file or directory\n");
  // create() must not make the missing parent folder on its way to failing.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path).parent_path()));
}

// Names only, without descending into subfolders. A set, because directory iteration has no fixed
// order.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A full disk: the writes are buffered, so the failure shows at the latest
// when the file is closed, and must not pass for a complete file.
TEST(LoopDefinitionsFile, FailedWriteIsReportedAtClose) {
  TempDir folder;
  const testing::SmallFileSystem full(folder / "full", 16 * 4096, 0);
  // Where the small file system cannot be mounted the test is skipped, with the reason, rather
  // than failed.
  if (!full.mounted()) GTEST_SKIP() << full.why_not();
  const std::string path = folder / "full/loops.txt";
  // One group is about 40 bytes and can wait in a buffer until close(). 100000 groups come to over
  // 4 MB, far more than the 64 KiB (16 * 4096) asked for, so writes fail long before close(),
  // which must still report it.
  for (size_t group_count : {size_t{1}, size_t{100000}}) {
    SCOPED_TRACE(group_count);
    LoopDefinitionsFile file;
    ASSERT_TRUE(file.create(path));
    for (size_t i = 0; i < group_count; ++i) file.write_loop_group("m", i, {{"m", i + 1}}, 0);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(file.close());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to write loop definitions file: " + path + "\nzemloclient: " + path +
                  ": No space left on device\n");
    // Neither the unfinished file nor a temporary one may stay, which also gives the second round
    // the same start as the first.
    EXPECT_EQ(names_in(folder / "full"), (std::set<std::string>{"filler"}));
  }
}

// The previous file stays whole until the new one is complete: a discarded
// file leaves it as it was, a finished one replaces it through a symbolic
// link (the link stays a link) with the old file's permissions, and no
// temporary file is left either way.
TEST(LoopDefinitionsFile, PreviousFileIsReplacedOnlyByACompleteOne) {
  namespace fs = std::filesystem;
  TempDir folder;
  const std::string target = folder / "kept.txt";
  const std::string link = folder / "loops.txt";
  write_file(target, "earlier loops\n");
  // Mode 0640, which differs from the 0644 a new file gets under the common umask 022, so
  // permissions that were not carried over would be noticed.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(target, link);

  {
    LoopDefinitionsFile file;
    ASSERT_TRUE(file.create(link));
    file.write_loop_group("m", 0x1, {}, 0);
    // Read while the new file is still open: the group just written must not be visible through
    // the old name.
    EXPECT_EQ(read_file(target), "earlier loops\n");
    file.discard();
  }
  EXPECT_EQ(read_file(target), "earlier loops\n");
  {
    LoopDefinitionsFile file;
    ASSERT_TRUE(file.create(link));
    // The destructor runs here without close() or discard(), and must act like discard(), not like
    // close().
    file.write_loop_group("m", 0x2, {}, 0);
  }  // dropped unfinished
  EXPECT_EQ(read_file(target), "earlier loops\n");
  EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"kept.txt", "loops.txt"}));

  LoopDefinitionsFile file;
  ASSERT_TRUE(file.create(link));
  file.write_loop_group("m", 0x3, {}, 0);
  EXPECT_TRUE(file.close());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(target), "loop_begin \"m\" 0x3 0\n\n");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"kept.txt", "loops.txt"}));
}

// A folder cannot be written as a file, whatever the way of writing.
TEST(LoopDefinitionsFile, FolderAtThePathIsRefused) {
  TempDir folder;
  LoopDefinitionsFile file;
  ::testing::internal::CaptureStderr();
  // The refusal must come from create() already, before any loops are written.
  EXPECT_FALSE(file.create(folder.path()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Filed to create loop definitions file: " + folder.path() +
                "\nzemloclient: " + folder.path() + ": Is a directory\n");
}

// Being full is no error in itself, only bytes that could not be stored are. With no groups there
// are none, so close() succeeds and leaves an empty file.
TEST(LoopDefinitionsFile, NothingWrittenToAFullDiskIsNoFailure) {
  TempDir folder;
  const testing::SmallFileSystem full(folder / "full", 16 * 4096, 0);
  if (!full.mounted()) GTEST_SKIP() << full.why_not();
  LoopDefinitionsFile file;
  ASSERT_TRUE(file.create(folder / "full/loops.txt"));
  EXPECT_TRUE(file.close());
  EXPECT_EQ(read_file(folder / "full/loops.txt"), "");
}

}  // namespace
}  // namespace zemlo
