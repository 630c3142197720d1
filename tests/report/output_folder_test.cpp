// The guard that keeps the html command from removing data the user never
// meant to give up, and the removal it guards.
#include "report/output_folder.h"

#include "report/staged_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "support/files.h"

namespace fs = std::filesystem;

namespace zemlo {
namespace {

using testing::files_below;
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

bool allowed(const std::string& output, const std::string& result_file) {
  return check_output_place(output, result_file).allowed;
}

TEST_F(OutputFolder, RefusesToRemoveWhatHoldsDataInUse) {
  fs::create_directory_symlink(temp_ / "results", temp_ / "results-link");
  write_file(temp_ / "results/run/hmaps/x.png", "a report's mark");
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
    const PlaceCheck check = check_output_place(output, result_file_);
    EXPECT_FALSE(check.allowed) << output;
    EXPECT_NE(check.reason, "") << output;
    EXPECT_TRUE(everything_kept()) << output;
  }
}

TEST_F(OutputFolder, RefusesTheRootFolder) {
  // Only asked, never tried: the root folder must not be at stake in a test.
  for (const char* output : {"/", "//", "/.", "/tmp/.."}) {
    EXPECT_TRUE(removal_would_lose_data(output, result_file_)) << output;
    EXPECT_FALSE(allowed(output, result_file_)) << output;
  }
}

TEST_F(OutputFolder, OnlyWhatAnEarlierReportLeftMayBeReplaced) {
  write_file(temp_ / "out/hmaps/old.png", "old");
  write_file(temp_ / "out/index.html", "old");
  write_file(temp_ / "data-only/js/data.js", "old");
  fs::create_directories(temp_ / "empty");
  for (const char* name : {"out", "out/", "data-only", "empty", "missing", "missing/deeper"}) {
    EXPECT_TRUE(allowed(temp_ / name, result_file_)) << name;
  }
  // A folder beside the result file's own is fair game when it is a report.
  write_file(temp_ / "results/other/hmaps/a.png", "x");
  EXPECT_TRUE(allowed(temp_ / "results/other", result_file_));

  struct Case {
    std::string output;
    std::string reason;
  };
  write_file(temp_ / "notes.txt", "a file");
  write_file(temp_ / "thesis/chapter1.tex", "work");
  write_file(temp_ / "site/index.html", "a web page");  // pages alone are not a report
  fs::create_directories(temp_ / "site/js");
  const Case refused[] = {
      {"", "the output folder name is empty"},
      {temp_ / "notes.txt", temp_ / "notes.txt is a file, not a report folder; it is not replaced"},
      {temp_ / "thesis", temp_ /
                             "thesis is not empty and holds no report (no hmaps/ or js/data.js); "
                             "it is not replaced"},
      {temp_ / "site", temp_ / "site is not empty and holds no report (no hmaps/ or js/data.js); "
                               "it is not replaced"},
      {temp_ / "out/.", "'" + temp_ / "out/." +
                            "' ends in '.': name the output folder itself, not "
                            "'.' or '..'"},
      {temp_ / "out/hmaps/..//",
       "'" + temp_ / "out/hmaps/..//" +
           "' ends in '..': name the output folder itself, not '.' or '..'"},
  };
  for (const Case& c : refused) {
    const PlaceCheck check = check_output_place(c.output, result_file_);
    EXPECT_FALSE(check.allowed) << c.output;
    EXPECT_EQ(check.reason, c.reason) << c.output;
  }
  EXPECT_TRUE(everything_kept());
}

TEST_F(OutputFolder, LinkAtTheOutputPathIsReplacedAsALink) {
  // Links to the current folder, the result file's folder and the home folder:
  // each goes, and what it points to stays.
  const std::string targets[] = {temp_ / "work/deep", temp_ / "results/run", temp_ / "home",
                                 temp_ / "nowhere"};
  for (const std::string& target : targets) {
    for (const char* name : {"link", "link/"}) {
      fs::create_symlink(target, temp_ / "link");
      EXPECT_TRUE(allowed(temp_ / name, result_file_)) << target;
      std::string error;
      auto staged = StagedFolder::create(temp_ / name, error);
      ASSERT_TRUE(staged) << error;
      write_file(staged->path() + "/js/data.js", "new");
      std::string leftover;
      EXPECT_TRUE(staged->install(error, leftover)) << error;
      EXPECT_EQ(leftover, "");
      EXPECT_FALSE(fs::is_symlink(temp_ / "link")) << target;
      EXPECT_EQ(read_file(temp_ / "link/js/data.js"), "new");
      EXPECT_TRUE(everything_kept()) << target;
      fs::remove_all(temp_ / "link");
    }
  }
}

TEST_F(OutputFolder, StagedFolderTakesThePlaceOnlyWhenInstalled) {
  write_file(temp_ / "out/js/data.js", "old");
  std::string error;
  std::string staged_path;
  {
    auto staged = StagedFolder::create(temp_ / "out", error);
    ASSERT_TRUE(staged) << error;
    staged_path = staged->path();
    EXPECT_EQ(fs::path(staged_path).parent_path(), fs::path(temp_.path()));
    write_file(staged_path + "/js/data.js", "abandoned");
  }  // never installed: the old report stays, the staged one goes
  EXPECT_FALSE(fs::exists(staged_path));
  EXPECT_EQ(files_below(temp_ / "out"), std::set<std::string>{"js/data.js"});
  EXPECT_EQ(read_file(temp_ / "out/js/data.js"), "old");

  for (const char* place : {"out", "new/deeper/report"}) {
    auto staged = StagedFolder::create(temp_ / place, error);
    ASSERT_TRUE(staged) << error;
    write_file(staged->path() + "/js/data.js", "new");
    std::string leftover;
    EXPECT_TRUE(staged->install(error, leftover)) << error;
    EXPECT_EQ(leftover, "");
    EXPECT_EQ(files_below(temp_ / place), std::set<std::string>{"js/data.js"}) << place;
    EXPECT_EQ(read_file(temp_ / place + "/js/data.js"), "new");
  }
  // Nothing hidden is left beside the reports.
  for (const auto& entry : fs::directory_iterator(temp_.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".zemlo-"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace zemlo
