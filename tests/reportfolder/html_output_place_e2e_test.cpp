// What the real zemloclient html does with what is already at its output
// path: refusals leave every byte where it was, and a report replaces an
// earlier one only once the new one is complete.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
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
using testing::fingerprint;
using testing::read_file;
using testing::run_command;
using testing::TempDir;
using testing::write_file;
using tools::BlockSpec;
using tools::MapSpec;

// Writes a root block with id 1 and `blocks` children with ids from 10 up, so three blocks get 10,
// 11 and 12. Opening the stream empties an existing file, which lets a test call this again on the
// same path to swap in a larger or smaller result.
void write_result_file(const std::string& path, int blocks, uint16_t side = 64) {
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
    std::vector<uint64_t> cells(size_t{side} * side);
    // The values are fixed by position and stay below 1000: in block 0 cell 1 is 7919 % 1000 = 919
    // and cell 2 is 838, while in block 1 cell 1 is 920. Neighbouring blocks thus differ, and
    // repeated runs see the same input.
    for (size_t c = 0; c < cells.size(); ++c) cells[c] = (c * 7919 + i) % 1000;
    block.maps.push_back(MapSpec{side, 8, 0, cells, {}, {}});
    block.maps.push_back(MapSpec{side, 64, 0, cells, {}, {}});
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
    // Outputs given as lnk lead to the decoy, so a removal that follows the link would show up in
    // the decoy's files.
    fs::create_directory_symlink(temp_ / "decoy", temp_ / "work/lnk");
    // This folder has contents but none of a report's marks, which is the ground for refusing it.
    write_file(temp_ / "work/thesis/chapter.tex", "chapter");
    // With this file the work folder itself carries a report's mark, so its refusal has to come
    // from being the current folder and not from a lack of marks.
    write_file(temp_ / "work/js/data.js", "the current folder's own script");
  }

  // The program runs inside work, so relative outputs such as "lnk" or "thesis" are resolved
  // there.
  testing::CommandResult html(const std::string& output) {
    return run_command({ZEMLO_CLIENT, "html", result_file_, output}, temp_ / "work");
  }

  TempDir temp_;
  // Its initializer uses temp_, so temp_ must stay declared ahead of it.
  const std::string result_file_ = temp_ / "result.zres";
};

TEST_F(HtmlOutputPlace, RefusalsTouchNothing) {
  struct Case {
    std::string output;
    std::string err;
  };
  // The lnk rows are spelled so that they resolve to folders behind the link: lnk/. and
  // lnk/hmaps/.. are both the decoy, and lnk/.. is the decoy's parent. The decoy holds hmaps/, so
  // a check for marks alone would let it through; the ending of the name is what gets it refused.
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
       "zemloclient: thesis is not empty and holds no report (no .zemlo-report, hmaps/ or "
       "js/data.js); it is not replaced\n"},
      {temp_ / "work",
       "zemloclient: replacing " + temp_ / "work" + " would remove the current folder\n"},
  };
  for (const Case& c : cases) {
    // The fingerprint covers the whole temporary folder, not just the output, so damage to the
    // decoy or the result file counts too. Taking it anew for each case ties a change to the case
    // that made it.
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
  // The order matters: the first run turns the link into a real report folder, so "lnk/" then
  // names an earlier report, with a trailing separator. The last output has parents that do not
  // exist yet.
  for (const char* output : {"lnk", "lnk/", "fresh/new/report"}) {
    const auto result = html(output);
    EXPECT_EQ(result.status, 0) << output;
    EXPECT_EQ(result.out, "") << output;
    EXPECT_TRUE(fs::is_regular_file(temp_ / "work/" + output + "/js/data.js")) << output;
    // The link was to be replaced as a link, so the folder it pointed to must be unchanged after
    // each run.
    EXPECT_EQ(fingerprint(temp_ / "decoy"), decoy) << output;
  }
  EXPECT_FALSE(fs::is_symlink(temp_ / "work/lnk"));
  // A second run replaces the report it made, leaving nothing hidden beside it.
  const std::set<std::string> first = files_below(temp_ / "work/lnk");
  // A run that wrote over the old report in place would leave this extra file behind; equal file
  // sets before and after show that the folder was replaced as a whole.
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
  // Tries the read under the same user and group ids as the real run below, so a private build
  // folder leads to a skip and not to a misleading failure.
  if (run_command({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                   "/usr/bin/test", "-r", module})
          .status != 0) {
    GTEST_SKIP() << "the build folder is private: an unprivileged user cannot run the program "
                    "from it";
  }
  const std::string report = temp_ / "work/report";
  write_file(report + "/hmaps/block-1_addr-8.png", "old picture");
  write_file(report + "/js/data.js", "old data");
  write_file(report + "/.zemlo-report", "a report's marker");
  write_file(report + "/zz-locked/kept.txt", "root's");
  // Everything belongs to the unprivileged user but the locked folder.
  chmod(temp_.path().c_str(), 0755);
  // The iterator lists symbolic links without entering them, and lchown changes the link itself,
  // so work/lnk changes owner like any other entry.
  for (const auto& entry : fs::recursive_directory_iterator(temp_.path())) {
    lchown(entry.path().c_str(), 65534, 65534);
  }
  // The iterator yields what is below the folder but not the folder itself, so the top needs a
  // call of its own.
  lchown(temp_.path().c_str(), 65534, 65534);
  // This has to follow the loop, which would otherwise give the locked folder and its file to the
  // unprivileged user again.
  chown((report + "/zz-locked").c_str(), 0, 0);
  chown((report + "/zz-locked/kept.txt").c_str(), 0, 0);
  // Mode 0755 lets the other user list the folder but not change it. Unlinking a file needs write
  // permission on the folder that holds it, hence the "Permission denied" for kept.txt.
  chmod((report + "/zz-locked").c_str(), 0755);

  const std::string before = fingerprint(temp_.path());
  const auto result = run_command({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                   "--clear-groups", ZEMLO_CLIENT, "html", result_file_, report},
                                  temp_ / "work");
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, "Failed to clean output folder\n");
  EXPECT_EQ(result.err, "zemloclient: cannot remove " + report +
                            "/zz-locked/kept.txt: Permission denied; nothing was removed\n");
  // The old picture and data file could have been removed by this user, so an unchanged
  // fingerprint shows that the obstacle was found ahead of the first removal.
  EXPECT_EQ(fingerprint(temp_.path()), before);
}

// Ctrl-C while the pictures are written leaves the previous report whole,
// and nothing of the new one.
TEST_F(HtmlOutputPlace, InterruptedRunLeavesThePreviousReport) {
  // Replaces the two-block file from SetUp; 1500 blocks stretch the picture phase so that the
  // polling below can catch it.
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
    // Reached if execl fails. _exit ends the child without running the exit handlers or flushing
    // the buffers it inherited from the test program.
    _exit(127);
  }
  // Waits until the new report has pictures but no data file yet.
  bool during_pictures = false;
  // Gives up after 20000 tries with 200 microseconds of sleep each, about 4 seconds plus the time
  // for the scans, so a run that ends early cannot hang the test.
  for (int tries = 0; tries < 20000 && !during_pictures; ++tries) {
    for (const auto& entry : fs::directory_iterator(temp_ / "work")) {
      const std::string name = entry.path().filename().string();
      // The new report grows in a hidden folder beside the output, named after it, so for "report"
      // the prefix is ".report.zemlo-new-".
      if (name.rfind(".report.zemlo-new-", 0) != 0) continue;
      const std::set<std::string> files = files_below(entry.path().string());
      size_t pictures = 0;
      for (const std::string& file : files) pictures += file.rfind("hmaps/", 0) == 0;
      // Twenty pictures show that the phase is well under way, and a missing js/data.js that it is
      // not over.
      during_pictures = pictures >= 20 && !files.count("js/data.js");
    }
    if (!during_pictures) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // The child is stopped and reaped before the assertion on during_pictures, since a failed ASSERT
  // leaves the test at once and would leave the process behind.
  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(during_pictures) << "the run ended before it could be interrupted";
  // The program must die of the signal itself; an ordinary exit with a code such as 130 would not
  // pass.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  EXPECT_EQ(fingerprint(report), before);
  // The half-written report went with the process.
  for (const auto& entry : fs::directory_iterator(temp_ / "work")) {
    EXPECT_EQ(entry.path().filename().string().find(".zemlo-"), std::string::npos) << entry.path();
  }
}

// --- An unlucky or hostile world ---------------------------------------------

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  // An interrupted read is tried again. The loop ends at end of file, which comes once all write
  // ends of the pipe are closed, or at another error, and what was read until then is returned.
  while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

// Runs html in `dir` with no room to write: a file-size limit of 0, whose
// signal is ignored, so every write fails as on a full disk. Its standard
// output goes into a pipe that is read only after `during` has run: the
// failure lines of a large report fill the pipe, so the program cannot reach
// the swap before `during` is done.
testing::CommandResult html_without_room(const std::string& dir, const std::string& result_file,
                                         const std::string& output,
                                         const std::function<void()>& during) {
  int out[2], err[2];
  // Close-on-exec shuts the original pipe ends when the program starts, while the copies dup2 puts
  // on 1 and 2 do not carry the flag and stay open.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Both an ignored signal and a resource limit survive exec, so they can be set here for the
    // program. Without the ignore, the first write past the limit would kill it instead of
    // failing.
    signal(SIGXFSZ, SIG_IGN);
    // The limit concerns regular files; pipes are not bound by it, so the program's messages still
    // arrive.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_FSIZE, &none);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(ZEMLO_CLIENT, ZEMLO_CLIENT, "html", result_file.c_str(), output.c_str(), nullptr);
    _exit(127);
  }
  // The parent's write ends must go before reading, or read_all would wait forever for an end of
  // file that its own copies hold back.
  close(out[1]);
  close(err[1]);
  // An empty function is passed where nothing has to happen during the run.
  if (during) during();
  testing::CommandResult result;
  result.out = read_all(out[0]);
  result.err = read_all(err[0]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child) {
    // Death by a signal is reported as a shell does it: 128 plus the number, so SIGINT (2) gives
    // 130.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return result;
}

// Runs the shell `script` in a mount namespace of its own (its mounts go with
// it) in `dir`, with the program as $1 and the result file as $2.
testing::CommandResult in_mount_namespace(const std::string& dir, const std::string& result_file,
                                          const std::string& script) {
  // The word after the script becomes its $0, so the filler "sh" is what makes the program $1.
  // Private propagation keeps mounts made here from spreading to the parent namespace.
  return run_command({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                      script, "sh", ZEMLO_CLIENT, result_file},
                     dir);
}

// The hidden folders beside or inside `folder` that a run may leave.
std::set<std::string> hidden_below(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // The marks are looked for anywhere in the name, because the output's own name comes first, as
    // in ".out.zemlo-new-".
    if (name.find(".zemlo-new-") != std::string::npos ||
        name.find(".zemlo-old-") != std::string::npos) {
      names.insert(fs::relative(entry.path(), folder).string());
    }
  }
  return names;
}

// The result file lies beside the working folder and not in it, so fingerprints of dir leave it
// out.
struct World {
  std::string dir;          // the working folder; the output is "out" in it
  std::string result_file;  // three blocks with hit maps
};

// One row of the table below. The test calls prepare, takes the fingerprint, then calls run and
// check in that order. An empty err_line skips the look at standard error.
struct HostileCase {
  const char* name;
  bool needs_mounts;  // root, and a mount namespace
  std::function<void(const World&)> prepare;
  std::function<testing::CommandResult(const World&)> run;
  int status;
  std::string err_line;  // a line standard error holds
  // What must hold afterwards; `before` is the working folder's fingerprint
  // before the run.
  std::function<void(const World&, const std::string& before, const testing::CommandResult&)> check;
};

testing::CommandResult plain_html(const World& world) {
  return run_command({ZEMLO_CLIENT, "html", world.result_file, "out"}, world.dir);
}

// Runs the program itself, so the folder holds just what a real report holds. It returns void
// because ASSERT_EQ can be used only in such functions.
void earlier_report(const World& world) { ASSERT_EQ(plain_html(world).status, 0); }

void nothing_changed(const World& world, const std::string& before, const testing::CommandResult&) {
  EXPECT_EQ(fingerprint(world.dir), before);
}

// Status 3 in these rows is a refusal before anything is replaced, and status 1 a run that got
// past that check but could not finish.
const HostileCase kHostileCases[] = {
    {"RunWithoutRoomKeepsThePreviousReport", false, earlier_report,
     [](const World& world) { return html_without_room(world.dir, world.result_file, "out", {}); },
     1, "zemloclient: the new report could not be written completely; out was left as it was\n",
     nothing_changed},
    {"RunWithoutRoomKeepsAReportWrittenBeforeTheMarker", false,
     [](const World& world) {
       // There is no .zemlo-report here, so the folder has to be accepted by its hmaps/ and
       // js/data.js. Status 1 and not 3 shows that it was, and that the failed writes stopped the
       // run.
       write_file(world.dir + "/out/hmaps/block-10_addr-8.png", "earlier picture");
       write_file(world.dir + "/out/hmaps/block-10_combined.png", "earlier picture");
       write_file(world.dir + "/out/js/data.js", "earlier data");
       write_file(world.dir + "/out/js/maps/block-10.js", "earlier maps");
       write_file(world.dir + "/out/index.html", "earlier page");
     },
     [](const World& world) { return html_without_room(world.dir, world.result_file, "out", {}); },
     1, "zemloclient: the new report could not be written completely; out was left as it was\n",
     nothing_changed},
    {"BindMountInsideAnEarlierReportKeepsItsFiles", true,
     [](const World& world) {
       earlier_report(world);
       write_file(world.dir + "/elsewhere/kept.txt", "kept");
     },
     [](const World& world) {
       // The script makes the mount point after the fingerprint was taken, so this case checks
       // single files instead of comparing fingerprints. exec makes the program's exit status that
       // of the script.
       return in_mount_namespace(world.dir, world.result_file,
                                 "mkdir out/hmaps/mnt && mount --bind elsewhere out/hmaps/mnt && "
                                 "exec \"$1\" html \"$2\" out");
     },
     3,
     "zemloclient: cannot remove out/hmaps/mnt: Device or resource busy (a mount point); nothing "
     "was removed\n",
     [](const World& world, const std::string&, const testing::CommandResult&) {
       // A bind mount shows the same files under a second path, so removing through out/hmaps/mnt
       // would have emptied this folder.
       EXPECT_EQ(read_file(world.dir + "/elsewhere/kept.txt"), "kept");
       EXPECT_TRUE(fs::is_regular_file(world.dir + "/out/js/data.js"));
     }},
    {"FolderMadeAtTheOutputDuringTheRunIsLeftAlone", false,
     // Four failure lines per block: well over the 64 KiB a pipe holds.
     [](const World& world) { write_result_file(world.result_file, 1000, 2); },
     [](const World& world) {
       // 1000 blocks with four lines each give 4000 lines, which pass 65536 bytes once they
       // average 17 characters. Side 2 means four cells a map and keeps the input small.
       return html_without_room(world.dir, world.result_file, "out", [&world] {
         // The program cannot get past its failure lines while they are not
         // read, so this runs before the swap.
         // Once the run has judged the place and begun its hidden folder.
         for (int tries = 0; tries < 20000 && hidden_below(world.dir).empty(); ++tries) {
           // Waits at most 20000 times 500 microseconds, about 10 seconds of sleep, for the hidden
           // folder to appear.
           std::this_thread::sleep_for(std::chrono::microseconds(500));
         }
         // Creates out as well, which did not exist when the run judged the place, so the swap
         // meets a folder that was not there before.
         write_file(world.dir + "/out/mine.txt", "mine");
       });
     },
     1, "",
     [](const World& world, const std::string&, const testing::CommandResult& result) {
       EXPECT_EQ(files_below(world.dir + "/out"), std::set<std::string>{"mine.txt"});
       EXPECT_EQ(read_file(world.dir + "/out/mine.txt"), "mine");
       const std::string said =
           "zemloclient: out appeared while the report was written; it was left as it is, and "
           "the new report is in ";
       const size_t at = result.err.find(said);
       ASSERT_NE(at, std::string::npos) << result.err;
       // The name of the kept folder differs from run to run, so it is cut out of the message:
       // from the end of the fixed text up to the line break. It is relative to the working
       // folder, hence the prefix below.
       const size_t end = result.err.find('\n', at);
       const std::string kept = result.err.substr(at + said.size(), end - at - said.size());
       EXPECT_TRUE(fs::is_directory(world.dir + "/" + kept)) << kept;
     }},
    {"FolderWhoseJsLinksToAScriptFolderIsNoReport", false,
     [](const World& world) {
       write_file(world.dir + "/scripts/data.js", "someone's script");
       write_file(world.dir + "/out/index.html", "someone's page");
       // A relative link target is resolved from the folder holding the link, so ../scripts seen
       // from out is the scripts folder beside it. out/js/data.js can then be opened, yet it must
       // not count as a report's mark.
       fs::create_directory_symlink("../scripts", world.dir + "/out/js");
     },
     plain_html, 3,
     "zemloclient: out is not empty and holds no report (no .zemlo-report, hmaps/ or js/data.js); "
     "it is not replaced\n",
     nothing_changed},
    {"WebProjectWithJsDataIsNoReport", false,
     [](const World& world) {
       write_file(world.dir + "/out/index.html", "a page");
       write_file(world.dir + "/out/js/data.js", "var data = {};");
       // js/data.js alone would pass for a report's mark; this entry, which no report contains, is
       // what tips the decision.
       write_file(world.dir + "/out/.git/HEAD", "ref: refs/heads/main\n");
     },
     plain_html, 3,
     "zemloclient: out is not empty and holds no report (no .zemlo-report, and .git/ is none of "
     "a report's files); it is not replaced\n",
     nothing_changed},
    {"EmptyMountPointTakesTheReportTwice", true,
     [](const World& world) { fs::create_directories(world.dir + "/out"); },
     [](const World& world) {
       // Binding out onto itself makes it a mount point, which cannot be renamed or removed, so
       // the report has to go into the folder as it stands. The first run fills the empty folder
       // and the second replaces a report; && lets status 0 through only if both succeed.
       return in_mount_namespace(world.dir, world.result_file,
                                 "mount --bind out out && \"$1\" html \"$2\" out && "
                                 "exec \"$1\" html \"$2\" out");
     },
     0, "zemloclient: report written; open out/index.html in a browser\n",
     [](const World& world, const std::string&, const testing::CommandResult& result) {
       EXPECT_EQ(result.out, "");
       // The mount showed out's own folder, so the files are still there after the namespace has
       // gone.
       EXPECT_TRUE(fs::is_regular_file(world.dir + "/out/js/data.js"));
       EXPECT_TRUE(fs::is_regular_file(world.dir + "/out/.zemlo-report"));
       EXPECT_EQ(hidden_below(world.dir), std::set<std::string>{});
     }},
    {"ReportFolderGetsTheModeOfMkdir", false, [](const World&) {},
     [](const World& world) {
       // No filler word follows the script here, so the program is $0 and the result file $1.
       return run_command({"/bin/sh", "-c", "umask 027; exec \"$0\" html \"$1\" out", ZEMLO_CLIENT,
                           world.result_file},
                          world.dir);
     },
     0, "",
     [](const World& world, const std::string&, const testing::CommandResult&) {
       struct stat st;
       ASSERT_EQ(stat((world.dir + "/out").c_str(), &st), 0);
       // mkdir asks for 0777 and the umask 027 takes bits away, which leaves 0750. The mask 07777
       // drops the file type bits from st_mode.
       EXPECT_EQ(st.st_mode & 07777, 0750u);
     }},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HostileCase; without it a failing case would be printed as raw bytes.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HtmlHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HtmlHostile, LosesNothingAndTouchesNothingOutside) {
  const HostileCase& c = GetParam();
  if (c.needs_mounts) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount folders";
    // Being root is not enough in some containers, so a harmless command tries the namespace
    // first.
    if (run_command({"/usr/bin/unshare", "--mount", "/bin/true"}).status != 0) {
      GTEST_SKIP() << "cannot make a mount namespace here";
    }
  }
  TempDir temp;
  const World world{temp / "work", temp / "result.zres"};
  fs::create_directories(world.dir);
  write_result_file(world.result_file, 3);
  // Must come before the fingerprint, or the prepared files would count as changes made by the
  // run.
  c.prepare(world);
  const std::string before = fingerprint(world.dir);
  const testing::CommandResult result = c.run(world);
  EXPECT_EQ(result.status, c.status) << result.out << result.err;
  if (!c.err_line.empty()) {
    EXPECT_NE(result.err.find(c.err_line), std::string::npos) << result.err;
  }
  c.check(world, before, result);
}

// The row's name becomes part of the test's name, so it may hold only letters, digits and
// underscores and must be unique in the table.
INSTANTIATE_TEST_SUITE_P(Cases, HtmlHostile, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zemlo
