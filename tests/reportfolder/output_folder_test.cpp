// The guard that keeps the html command from removing data the user never
// meant to give up, and the removal it guards.
#include "reportfolder/output_folder.h"

#include "reportfolder/staged_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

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

// Reports built from the template in the source tree.
const ReportShape& shape() {
  static const ReportShape shape(ZEMLO_SOURCE_DIR "/resource/zemlo_html_template");
  return shape;
}

PlaceCheck check(const std::string& output, const std::string& result_file) {
  return check_output_place(output, result_file, shape());
}

bool allowed(const std::string& output, const std::string& result_file) {
  return check(output, result_file).allowed;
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
    const PlaceCheck place = check(output, result_file_);
    EXPECT_FALSE(place.allowed) << output;
    EXPECT_NE(place.reason, "") << output;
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
  write_file(temp_ / "out/hmaps/block-1_addr-8.png", "old");
  write_file(temp_ / "out/index.html", "old");
  write_file(temp_ / "data-only/js/data.js", "old");
  fs::create_directories(temp_ / "empty");
  // With the marker, whatever else a report holds goes with it.
  write_file(temp_ / "marked/.zemlo-report", "marker");
  write_file(temp_ / "marked/notes.txt", "added to the report");
  for (const char* name :
       {"out", "out/", "data-only", "empty", "missing", "missing/deeper", "marked"}) {
    EXPECT_TRUE(allowed(temp_ / name, result_file_)) << name;
  }
  // A folder beside the result file's own is fair game when it is a report.
  write_file(temp_ / "results/other/hmaps/block-2_combined.png", "x");
  EXPECT_TRUE(allowed(temp_ / "results/other", result_file_));

  struct Case {
    std::string output;
    std::string reason;
  };
  write_file(temp_ / "notes.txt", "a file");
  write_file(temp_ / "thesis/chapter1.tex", "work");
  write_file(temp_ / "site/index.html", "a web page");  // pages alone are not a report
  fs::create_directories(temp_ / "site/js");
  write_file(temp_ / "figures/hmaps/figure.png", "a figure");
  const Case refused[] = {
      {"", "the output folder name is empty"},
      {temp_ / "notes.txt", temp_ / "notes.txt is a file, not a report folder; it is not replaced"},
      {temp_ / "thesis", temp_ / "thesis is not empty and holds no report (no .zemlo-report, "
                                 "hmaps/ or js/data.js); it is not replaced"},
      {temp_ / "site", temp_ / "site is not empty and holds no report (no .zemlo-report, hmaps/ "
                               "or js/data.js); it is not replaced"},
      {temp_ / "figures", temp_ / "figures is not empty and holds no report (no .zemlo-report, "
                                  "and hmaps/figure.png is none of a report's files); it is not "
                                  "replaced"},
      {temp_ / "out/.", "'" + temp_ / "out/." +
                            "' ends in '.': name the output folder itself, not "
                            "'.' or '..'"},
      {temp_ / "out/hmaps/..//",
       "'" + temp_ / "out/hmaps/..//" +
           "' ends in '..': name the output folder itself, not '.' or '..'"},
  };
  for (const Case& c : refused) {
    const PlaceCheck place = check(c.output, result_file_);
    EXPECT_FALSE(place.allowed) << c.output;
    EXPECT_EQ(place.reason, c.reason) << c.output;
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
      const PlaceCheck place = check(temp_ / name, result_file_);
      EXPECT_TRUE(place.allowed) << target;
      EXPECT_EQ(place.kind, PlaceKind::Link) << target;
      std::string error;
      auto staged = StagedFolder::create(temp_ / name, false, error);
      ASSERT_TRUE(staged) << error;
      write_file(staged->path() + "/js/data.js", "new");
      std::string leftover;
      EXPECT_TRUE(staged->install(place, shape(), error, leftover)) << error;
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
    auto staged = StagedFolder::create(temp_ / "out", false, error);
    ASSERT_TRUE(staged) << error;
    staged_path = staged->path();
    EXPECT_EQ(fs::path(staged_path).parent_path(), fs::path(temp_.path()));
    write_file(staged_path + "/js/data.js", "abandoned");
  }  // never installed: the old report stays, the staged one goes
  EXPECT_FALSE(fs::exists(staged_path));
  EXPECT_EQ(files_below(temp_ / "out"), std::set<std::string>{"js/data.js"});
  EXPECT_EQ(read_file(temp_ / "out/js/data.js"), "old");

  for (const char* place : {"out", "new/deeper/report"}) {
    const PlaceCheck judged = check(temp_ / place, result_file_);
    ASSERT_TRUE(judged.allowed) << judged.reason;
    auto staged = StagedFolder::create(temp_ / place, false, error);
    ASSERT_TRUE(staged) << error;
    write_file(staged->path() + "/js/data.js", "new");
    std::string leftover;
    EXPECT_TRUE(staged->install(judged, shape(), error, leftover)) << error;
    EXPECT_EQ(leftover, "");
    EXPECT_EQ(files_below(temp_ / place), std::set<std::string>{"js/data.js"}) << place;
    EXPECT_EQ(read_file(temp_ / place + "/js/data.js"), "new");
  }
  // Nothing hidden is left beside the reports.
  for (const auto& entry : fs::directory_iterator(temp_.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".zemlo-"), std::string::npos) << entry.path();
  }
}

// What is at the output path changes between the check and the swap: the new
// report goes in only where the change leaves something the check would
// allow, and never replaces an entry other than the one judged.
struct ChangeCase {
  const char* name;
  std::function<void(const std::string& out)> before;  // what the check sees
  std::function<void(const std::string& out)> during;  // what changes while the report is written
  bool installed;
  std::string error;            // how the error begins, "<out>" standing for the output path
  std::set<std::string> files;  // what the output path holds afterwards
};

std::string with_output(std::string text, const std::string& out) {
  const size_t at = text.find("<out>");
  return at == std::string::npos ? text : text.replace(at, 5, out);
}

void legacy_report(const std::string& out) {
  write_file(out + "/hmaps/block-1_addr-8.png", "old");
  write_file(out + "/js/data.js", "old");
}

const ChangeCase kChangeCases[] = {
    {"FolderAppearsWhereNothingWas",
     [](const std::string&) {},
     [](const std::string& out) { write_file(out + "/mine.txt", "mine"); },
     false,
     "<out> appeared while the report was written; it was left as it is, and the new report is "
     "in ",
     {"mine.txt"}},
    {"ReportReplacedByAnotherFolder",
     legacy_report,
     [](const std::string& out) {
       fs::rename(out, out + "-moved");
       write_file(out + "/mine.txt", "mine");
     },
     false,
     "<out> changed while the report was written (it is not what was there when the run began); "
     "it was left as it is, and the new report is in ",
     {"mine.txt"}},
    {"ForeignFileAddedToAnUnmarkedReport",
     legacy_report,
     [](const std::string& out) { write_file(out + "/mine.txt", "mine"); },
     false,
     "<out> changed while the report was written (",
     {"hmaps/block-1_addr-8.png", "js/data.js", "mine.txt"}},
    {"FileAddedToAMarkedReportGoesWithIt",
     [](const std::string& out) {
       legacy_report(out);
       write_file(out + "/.zemlo-report", "marker");
     },
     [](const std::string& out) { write_file(out + "/notes.txt", "notes"); },
     true,
     "",
     {"js/data.js"}},
    {"LinkReplacedByAnotherLink",
     [](const std::string& out) { fs::create_directory_symlink("/nonexistent-a", out); },
     [](const std::string& out) {
       fs::rename(out, out + "-moved");
       fs::create_directory_symlink("/nonexistent-b", out);
     },
     false,
     "<out> changed while the report was written",
     {}},
    {"ReportEmptiedIsReplaced",
     legacy_report,
     [](const std::string& out) {
       fs::remove_all(out + "/hmaps");
       fs::remove_all(out + "/js");
     },
     true,
     "",
     {"js/data.js"}},
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class PlaceChanges : public OutputFolder, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(PlaceChanges, SwapTakesOnlyWhatWasJudged) {
  const ChangeCase& c = GetParam();
  const std::string out = temp_ / "out";
  c.before(out);
  const PlaceCheck judged = check(out, result_file_);
  ASSERT_TRUE(judged.allowed) << judged.reason;
  std::string error, leftover, staged_path;
  bool installed = false;
  {
    auto staged = StagedFolder::create(out, false, error);
    ASSERT_TRUE(staged) << error;
    staged_path = staged->path();
    write_file(staged_path + "/js/data.js", "new");
    c.during(out);
    installed = staged->install(judged, shape(), error, leftover);
  }
  EXPECT_EQ(installed, c.installed) << error;
  EXPECT_EQ(leftover, "");
  EXPECT_TRUE(error.starts_with(with_output(c.error, out))) << error;
  if (!c.files.empty()) {
    EXPECT_EQ(files_below(out), c.files);
  }
  if (installed) {
    EXPECT_EQ(read_file(out + "/js/data.js"), "new");
    EXPECT_FALSE(fs::exists(staged_path));
  } else {
    // The new report stays where the error says, for the user to take.
    EXPECT_TRUE(error.ends_with(staged_path)) << error;
    EXPECT_EQ(read_file(staged_path + "/js/data.js"), "new");
  }
  EXPECT_TRUE(everything_kept());
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaceChanges, ::testing::ValuesIn(kChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zemlo
