// What the real zemloclient html does with what is already at its output
// path: refusals leave every byte where it was, and a report replaces an
// earlier one only once the new one is complete.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "resultwriter/result_writer.h"
#include "support/files.h"
#include "support/run_command.h"

namespace fs = std::filesystem;

namespace zemlo {
namespace {

using testing::files_below;
using testing::read_file;
using testing::run_command;
using testing::TempDir;
using testing::write_file;
using tools::BlockSpec;
using tools::MapSpec;

// Every entry below `folder` with its kind, owner, mode and content (files) or
// target (links): equal fingerprints mean nothing was touched.
std::string fingerprint(const std::string& folder) {
  std::ostringstream print;
  std::error_code ec;
  std::set<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::end(it);
       it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    std::string line = fs::relative(it->path(), folder).string() + " " +
                       std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " ";
    if (S_ISREG(st.st_mode)) line += std::to_string(std::hash<std::string>{}(read_file(path)));
    if (S_ISLNK(st.st_mode)) line += fs::read_symlink(it->path()).string();
    lines.insert(line);
  }
  for (const std::string& line : lines) print << line << "\n";
  return print.str();
}

void write_result_file(const std::string& path, int blocks) {
  std::ofstream out(path, std::ios::binary);
  tools::ResultFileWriter writer(out);
  BlockSpec root;
  root.id = 1;
  root.name = "root";
  writer.add_block(root);
  for (int i = 0; i < blocks; ++i) {
    BlockSpec block;
    block.id = 10 + i;
    block.parent_id = 1;
    block.name = "s block";
    std::vector<uint64_t> cells(64 * 64);
    for (size_t c = 0; c < cells.size(); ++c) cells[c] = (c * 7919 + i) % 1000;
    block.maps.push_back(MapSpec{64, 8, 0, cells, {}, {}});
    block.maps.push_back(MapSpec{64, 64, 0, cells, {}, {}});
    writer.add_block(block, 1);
  }
}

class HtmlOutputPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    write_result_file(result_file_, 2);
    // A decoy that must survive: a thesis, with a report's marks in it.
    write_file(temp_ / "decoy/thesis.tex", "years of work");
    write_file(temp_ / "decoy/hmaps/figure.png", "not ours");
    write_file(temp_ / "decoy/index.html", "my page");
    write_file(temp_ / "work/notes.txt", "notes");
    fs::create_directory_symlink(temp_ / "decoy", temp_ / "work/lnk");
    write_file(temp_ / "work/thesis/chapter.tex", "chapter");
    write_file(temp_ / "work/js/data.js", "the current folder's own script");
  }

  testing::CommandResult html(const std::string& output) {
    return run_command({ZEMLO_CLIENT, "html", result_file_, output}, temp_ / "work");
  }

  TempDir temp_;
  const std::string result_file_ = temp_ / "result.zres";
};

TEST_F(HtmlOutputPlace, RefusalsTouchNothing) {
  struct Case {
    std::string output;
    std::string err;
  };
  const Case cases[] = {
      {"", "zemloclient: the output folder name is empty\n"},
      {"lnk/.",
       "zemloclient: 'lnk/.' ends in '.': name the output folder itself, not '.' or '..'\n"},
      {"lnk/./",
       "zemloclient: 'lnk/./' ends in '.': name the output folder itself, not '.' or "
       "'..'\n"},
      {"lnk/..",
       "zemloclient: 'lnk/..' ends in '..': name the output folder itself, not '.' or "
       "'..'\n"},
      {"lnk/hmaps/..",
       "zemloclient: 'lnk/hmaps/..' ends in '..': name the output folder itself, "
       "not '.' or '..'\n"},
      {"notes.txt", "zemloclient: notes.txt is a file, not a report folder; it is not replaced\n"},
      {"thesis",
       "zemloclient: thesis is not empty and holds no report (no hmaps/ or js/data.js); "
       "it is not replaced\n"},
      {temp_ / "work",
       "zemloclient: replacing " + temp_ / "work" + " would remove the current folder\n"},
  };
  for (const Case& c : cases) {
    const std::string before = fingerprint(temp_.path());
    const auto result = html(c.output);
    EXPECT_EQ(result.status, 3) << c.output;
    EXPECT_EQ(result.out, "Failed to clean output folder\n") << c.output;
    EXPECT_EQ(result.err, c.err) << c.output;
    EXPECT_EQ(fingerprint(temp_.path()), before) << c.output;
  }
}

TEST_F(HtmlOutputPlace, ReplacesOnlyALinkOrAnEarlierReport) {
  const std::string decoy = fingerprint(temp_ / "decoy");
  for (const char* output : {"lnk", "lnk/", "fresh/new/report"}) {
    const auto result = html(output);
    EXPECT_EQ(result.status, 0) << output;
    EXPECT_EQ(result.out, "") << output;
    EXPECT_TRUE(fs::is_regular_file(temp_ / "work/" + output + "/js/data.js")) << output;
    EXPECT_EQ(fingerprint(temp_ / "decoy"), decoy) << output;
  }
  EXPECT_FALSE(fs::is_symlink(temp_ / "work/lnk"));
  // A second run replaces the report it made, leaving nothing hidden beside it.
  const std::set<std::string> first = files_below(temp_ / "work/lnk");
  write_file(temp_ / "work/lnk/stale.png", "stale");
  EXPECT_EQ(html("lnk").status, 0);
  EXPECT_EQ(files_below(temp_ / "work/lnk"), first);
  for (const auto& entry : fs::directory_iterator(temp_ / "work")) {
    EXPECT_EQ(entry.path().filename().string().find(".zemlo-"), std::string::npos) << entry.path();
  }
}

// An entry this user may not remove (a folder of another user's inside the
// report) is found before anything goes.
TEST_F(HtmlOutputPlace, UnremovableEntryRefusesBeforeRemovingAnything) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder another user cannot empty";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv (util-linux)";
  // The unprivileged user must reach the program and its picture module,
  // which a build inside a private folder (such as /root) does not allow.
  const std::string module =
      fs::path(ZEMLO_CLIENT).parent_path().string() + "/../lib/zemloclient/zemlo_pictures.so";
  if (run_command({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                   "/usr/bin/test", "-r", module})
          .status != 0) {
    GTEST_SKIP() << "the build folder is private: an unprivileged user cannot run the program "
                    "from it";
  }
  const std::string report = temp_ / "work/report";
  write_file(report + "/hmaps/block-1_addr-8.png", "old picture");
  write_file(report + "/js/data.js", "old data");
  write_file(report + "/zz-locked/kept.txt", "root's");
  // Everything belongs to the unprivileged user but the locked folder.
  chmod(temp_.path().c_str(), 0755);
  for (const auto& entry : fs::recursive_directory_iterator(temp_.path())) {
    lchown(entry.path().c_str(), 65534, 65534);
  }
  lchown(temp_.path().c_str(), 65534, 65534);
  chown((report + "/zz-locked").c_str(), 0, 0);
  chown((report + "/zz-locked/kept.txt").c_str(), 0, 0);
  chmod((report + "/zz-locked").c_str(), 0755);

  const std::string before = fingerprint(temp_.path());
  const auto result = run_command({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                   "--clear-groups", ZEMLO_CLIENT, "html", result_file_, report},
                                  temp_ / "work");
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, "Failed to clean output folder\n");
  EXPECT_EQ(result.err, "zemloclient: cannot remove " + report +
                            "/zz-locked/kept.txt: Permission denied; nothing was removed\n");
  EXPECT_EQ(fingerprint(temp_.path()), before);
}

// Ctrl-C while the pictures are written leaves the previous report whole,
// and nothing of the new one.
TEST_F(HtmlOutputPlace, InterruptedRunLeavesThePreviousReport) {
  write_result_file(result_file_, 1500);
  const std::string report = temp_ / "work/report";
  write_file(report + "/hmaps/block-1_addr-8.png", "previous picture");
  write_file(report + "/js/data.js", "previous data");
  write_file(report + "/index.html", "previous page");
  const std::string before = fingerprint(report);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(ZEMLO_CLIENT, ZEMLO_CLIENT, "html", result_file_.c_str(), report.c_str(), nullptr);
    _exit(127);
  }
  // Waits until the new report has pictures but no data file yet.
  bool during_pictures = false;
  for (int tries = 0; tries < 20000 && !during_pictures; ++tries) {
    for (const auto& entry : fs::directory_iterator(temp_ / "work")) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".report.zemlo-new-", 0) != 0) continue;
      const std::set<std::string> files = files_below(entry.path().string());
      size_t pictures = 0;
      for (const std::string& file : files) pictures += file.rfind("hmaps/", 0) == 0;
      during_pictures = pictures >= 20 && !files.count("js/data.js");
    }
    if (!during_pictures) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(during_pictures) << "the run ended before it could be interrupted";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  EXPECT_EQ(fingerprint(report), before);
  // The half-written report went with the process.
  for (const auto& entry : fs::directory_iterator(temp_ / "work")) {
    EXPECT_EQ(entry.path().filename().string().find(".zemlo-"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace zemlo
