/*
 * Checks the path, folder, program-location and environment helpers of velkut against results
 * obtained by other means. Path cases compare text alone, while folder cases build a small tree in
 * a temporary folder with std::filesystem, change it through velkut and look at the disk again.
 * Where a link is involved, a data file is kept behind it and read back last, since a removal that
 * followed the link would show only there. The environment case alters the whole process and
 * therefore takes its variable away again.
 */
#include "platform/velkut/velkut.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/files.h"

namespace zemlo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// The stream is a temporary, closed at the end of the statement, so the next line of a test
// already finds the text on disk. It makes no folders: callers create the parent first.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct PathCase {
  std::string folder;
  std::string tail;
  std::string joined;      // join(folder, tail)
  std::string normalized;  // the same, normalised
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PathCase. A failing row then prints as "a + b".
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.folder << " + " << c.tail; }

class PathCases : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathCases, JoinAndNormalizeAreLexical) {
  const PathCase& c = GetParam();
  const velkut::path_t folder(c.folder);
  velkut::path_t joined = velkut::join(folder, c.tail);
  // Compared before normalize() runs, so the raw text is seen even if that call changes the
  // object: "out" with "./js/" is still "out/./js/" here and "out/js" two lines on.
  EXPECT_EQ(joined.as_string(true), c.joined);
  EXPECT_EQ(folder.as_string(true), c.folder);  // join leaves its operands alone
  EXPECT_EQ(joined.normalize().as_string(false), c.normalized);
}

// Joining adds a slash only where the folder lacks one ("/x/" and "y" give "/x/y") and keeps
// doubled ones inside. Normalising collapses those, lets ".." cancel the name before it, and stops
// at the root, so "/.." becomes "/".
INSTANTIATE_TEST_SUITE_P(Table, PathCases,
                         ::testing::Values(PathCase{"a", "b", "a/b", "a/b"},
                                           PathCase{"/x/", "y", "/x/y", "/x/y"},
                                           // The installation layout: "../lib32" beside the program
                                           // folder, resolved without looking at the disk.
                                           PathCase{"/opt/zemlo/bin", "../lib32",
                                                    "/opt/zemlo/bin/../lib32", "/opt/zemlo/lib32"},
                                           PathCase{"out", "./js/", "out/./js/", "out/js"},
                                           PathCase{"/", "..", "/..", "/"},
                                           PathCase{"a//b", "c", "a//b/c", "a/b/c"}));

TEST(VelkutPathTest, BranchIsTheParentFolder) {
  EXPECT_EQ(velkut::path_t("a/b/c").get_branch(), "a/b");
  EXPECT_EQ(velkut::path_t("/c").get_branch(), "/");
  EXPECT_EQ(velkut::path_t("c").get_branch(), "");
}

class VelkutFolderTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

// html rebuilds its output folder with remove_directory(…, true): it must take
// everything below the folder, and never what a link inside it points to.
TEST_F(VelkutFolderTest, RecursiveRemovalTakesAllBelowButNoLinkTarget) {
  const std::string kept = dir_ / "kept";
  fs::create_directories(kept);
  write_file(kept + "/data.txt", "keep me");
  const std::string out = dir_ / "out";
  fs::create_directories(out + "/hmaps/deep");
  write_file(out + "/hmaps/deep/a.png", "x");
  // Lies inside the folder to be removed but points outside it, so a recursion that followed links
  // would delete data.txt.
  fs::create_directory_symlink(kept, out + "/link");

  // Has to come before the recursive call, which needs the same tree still whole.
  EXPECT_FALSE(velkut::remove_directory(out, false));  // not empty
  EXPECT_TRUE(fs::exists(out + "/hmaps/deep/a.png"));

  EXPECT_TRUE(velkut::remove_directory(out, true));
  EXPECT_FALSE(velkut::path_t::exists(out));
  EXPECT_EQ(read_file(kept + "/data.txt"), "keep me");
}

TEST_F(VelkutFolderTest, ALinkGivenAsTheFolderIsRemovedAsALink) {
  const std::string target = dir_ / "target";
  fs::create_directories(target);
  write_file(target + "/data.txt", "keep me");
  const std::string link = dir_ / "link";
  fs::create_directory_symlink(target, link);
  EXPECT_TRUE(velkut::remove_directory(link, true));
  // fs::exists would follow the link and also say no if only the target had gone; path_t::exists
  // sees the link itself.
  EXPECT_FALSE(velkut::path_t::exists(link));
  EXPECT_EQ(read_file(target + "/data.txt"), "keep me");
}

// Success means that the folder is gone afterwards, not that something was removed, so callers
// need not look first.
TEST_F(VelkutFolderTest, RemovingWhatIsNotThereSucceeds) {
  EXPECT_TRUE(velkut::remove_directory(dir_ / "missing", true));
  EXPECT_TRUE(velkut::remove_directory(dir_ / "missing", false));
}

TEST_F(VelkutFolderTest, CreateMakesParentsAndFailsOverAFile) {
  EXPECT_TRUE(velkut::create_directory(dir_ / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(dir_ / "a/b/c"));
  EXPECT_TRUE(velkut::create_directory(dir_ / "a/b/c"));  // already there
  write_file(dir_ / "file", "");
  EXPECT_FALSE(velkut::create_directory(dir_ / "file"));
  // Here the file stands where a parent folder would be needed.
  EXPECT_FALSE(velkut::create_directory(dir_ / "file/below"));
}

// The copy merges into the target: same-named files are overwritten, and what only the target
// holds stays.
TEST_F(VelkutFolderTest, CopyTakesSubfoldersAndReplacesFiles) {
  fs::create_directories(dir_ / "from/viewer");
  write_file(dir_ / "from/index.html", "new");
  write_file(dir_ / "from/viewer/app.js", "js");
  fs::create_directories(dir_ / "to");
  write_file(dir_ / "to/index.html", "old");
  write_file(dir_ / "to/other", "stays");
  EXPECT_TRUE(velkut::copy_directory(dir_ / "from", dir_ / "to"));
  EXPECT_EQ(read_file(dir_ / "to/index.html"), "new");
  EXPECT_EQ(read_file(dir_ / "to/viewer/app.js"), "js");
  EXPECT_EQ(read_file(dir_ / "to/other"), "stays");
  EXPECT_FALSE(velkut::copy_directory(dir_ / "missing", dir_ / "to"));
}

TEST_F(VelkutFolderTest, ADanglingLinkExists) {
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  EXPECT_TRUE(velkut::path_t::exists(dir_ / "dangling"));
  EXPECT_FALSE(velkut::path_t::exists(dir_ / "nowhere"));
}

TEST(VelkutStdpathsTest, ProgramAndModuleFoldersAreTheTestsOwn) {
  const std::string expected = fs::canonical("/proc/self/exe").parent_path().string();
  EXPECT_EQ(velkut::stdpaths::get_executable_dir().as_string(true), expected);
  // Static, so that its address lies in the program's own image; a local variable would be on the
  // stack, which belongs to no module.
  static const char inside = 0;
  EXPECT_EQ(velkut::stdpaths::get_module_dir(&inside).as_string(true), expected);
}

TEST(VelkutEnvironmentTest, SetValuesAreSeenAndBadNamesRefused) {
  EXPECT_EQ(velkut::get_environ_value("ZEMLO_VELKUT_TEST_UNSET"), "");
  EXPECT_TRUE(velkut::set_environ_value("ZEMLO_VELKUT_TEST", "a b=c"));
  EXPECT_EQ(velkut::get_environ_value("ZEMLO_VELKUT_TEST"), "a b=c");
  EXPECT_FALSE(velkut::set_environ_value("", "x"));
  // An environment entry is stored as name=value, so "=" may appear in a value but not in a name.
  EXPECT_FALSE(velkut::set_environ_value("A=B", "x"));
  unsetenv("ZEMLO_VELKUT_TEST");
}

}  // namespace
}  // namespace zemlo
