// The guard that keeps the html command from removing data the user never
// meant to give up, and the removal it guards.
#include "report/output_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "support/files.h"

namespace fs = std::filesystem;

namespace zemlo {
namespace {

using testing::read_file;
using testing::write_file;

// Lays out temp/home, temp/work/deep (the current folder) and
// temp/results/run/result.zemlo; restores the current folder and HOME after.
class OutputFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = fs::current_path();
    const char* home = getenv("HOME");
    had_home_ = home != nullptr;
    if (had_home_) saved_home_ = home;

    fs::create_directories(temp_ / "home");
    fs::create_directories(temp_ / "work/deep");
    write_file(temp_ / "home/keep.txt", "home");
    write_file(temp_ / "work/deep/keep.txt", "work");
    write_file(result_file_, "result");
    setenv("HOME", (temp_ / "home").c_str(), 1);
    fs::current_path(temp_ / "work/deep");
  }
  void TearDown() override {
    fs::current_path(saved_cwd_);
    if (had_home_) {
      setenv("HOME", saved_home_.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  bool everything_kept() {
    return read_file(temp_ / "home/keep.txt") == "home" &&
           read_file(temp_ / "work/deep/keep.txt") == "work" && read_file(result_file_) == "result";
  }

  testing::TempDir temp_;
  const std::string result_file_ = temp_ / "results/run/result.zemlo";
  fs::path saved_cwd_;
  std::string saved_home_;
  bool had_home_ = false;
};

TEST_F(OutputFolder, RefusesToRemoveWhatHoldsDataInUse) {
  fs::create_directory_symlink(temp_ / "results", temp_ / "results-link");
  const std::string refused[] = {
      temp_ / "results/run",       // the folder holding the result file
      temp_ / "results/run/",      // the same, named with a trailing separator
      temp_ / "results",           // one of its parents
      result_file_,                // the result file itself
      temp_ / "results-link/run",  // the result file's folder reached through a link
      ".",                         // the current folder
      temp_ / "work/deep",         // the same, by its full path
      "../deep/.",                 // the same, by a roundabout path
      "..",                        // a parent of the current folder
      temp_.path(),                // a further parent
      temp_ / "home",              // the home folder
      temp_ / "home/../home/",     // the same, roundabout
  };
  for (const std::string& output : refused) {
    EXPECT_EQ(clean_output_folder(output, result_file_), CleanResult::Refused) << output;
    EXPECT_TRUE(everything_kept()) << output;
  }
}

TEST_F(OutputFolder, RefusesTheRootFolder) {
  // Only asked, never tried: the root folder must not be at stake in a test.
  for (const char* output : {"/", "//", "/.", "/tmp/.."}) {
    EXPECT_TRUE(removal_would_lose_data(output, result_file_)) << output;
  }
}

TEST_F(OutputFolder, RemovesAnOrdinaryFolderWithEverythingInIt) {
  write_file(temp_ / "out/hmaps/old.png", "old");
  write_file(temp_ / "out/index.html", "old");
  EXPECT_FALSE(removal_would_lose_data(temp_ / "out", result_file_));
  EXPECT_EQ(clean_output_folder(temp_ / "out", result_file_), CleanResult::Clean);
  EXPECT_FALSE(fs::exists(temp_ / "out"));
  // A folder beside the result file's own is fair game, and so is a file.
  write_file(temp_ / "results/other/x", "x");
  EXPECT_EQ(clean_output_folder(temp_ / "results/other", result_file_), CleanResult::Clean);
  write_file(temp_ / "report", "a file");
  EXPECT_EQ(clean_output_folder(temp_ / "report", result_file_), CleanResult::Clean);
  EXPECT_FALSE(fs::exists(temp_ / "report"));
  // A path with nothing at it needs nothing done.
  EXPECT_EQ(clean_output_folder(temp_ / "missing", result_file_), CleanResult::Clean);
  EXPECT_TRUE(everything_kept());
}

TEST_F(OutputFolder, LinkAtTheOutputPathIsRemovedAsALink) {
  // Links to the current folder, the result file's folder and the home folder:
  // each goes, and what it points to stays.
  const std::string targets[] = {temp_ / "work/deep", temp_ / "results/run", temp_ / "home",
                                 temp_ / "nowhere"};
  for (const std::string& target : targets) {
    for (const char* name : {"link", "link/"}) {
      fs::create_symlink(target, temp_ / "link");
      EXPECT_EQ(clean_output_folder(temp_ / name, result_file_), CleanResult::Clean) << target;
      EXPECT_FALSE(fs::exists(fs::symlink_status(temp_ / "link"))) << target;
      EXPECT_TRUE(everything_kept()) << target;
    }
  }
}

}  // namespace
}  // namespace zemlo
