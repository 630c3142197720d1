// Faults from outside the program (full disks, devices that refuse writes,
// hostile paths, damaged inputs), each through the real zemloclient from the
// install-like tree. One row per fault: how the scene is set up, the command,
// and what must come out of it: the status, the messages, and what is on
// disk afterwards. A fault must never be reported as success.
//
// Every case runs in a fresh scene folder, which is also the program's
// current folder, so the messages name paths relative to it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "resultwriter/result_writer.h"
#include "support/analysis_database.h"
#include "support/files.h"
#include "support/png_decoder.h"
#include "support/run_command.h"
#include "support/special_files.h"

namespace fs = std::filesystem;

namespace zemlo {
namespace {

using testing::CommandResult;
using testing::decode_png;
using ::testing::Eq;
using testing::make_special_file;
using ::testing::Matcher;
using testing::run_client;
using testing::SmallFileSystem;
using testing::SpecialKind;
using testing::TempDir;
using tools::BlockSpec;
using tools::MapSpec;
using tools::ResultFileWriter;

constexpr size_t kPage = 4096;

// The folder a case runs in, with what the case set up there. Mounts made
// for the case go away with it.
class Scene {
 public:
  Scene() = default;
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;
  ~Scene() {
    while (!mounts_.empty()) mounts_.pop_back();  // the last mounted first
  }

  const std::string& dir() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }

  // Mounts a file system of `size` bytes at `name` inside the scene and fills
  // it so that only `room` bytes stay free. Needs root; otherwise the case is
  // skipped with a message (check IsSkipped() after arranging).
  void full_file_system(const std::string& name, size_t size, size_t room) {
    mounts_.push_back(std::make_unique<SmallFileSystem>(dir_ / name, size, room));
    if (!mounts_.back()->mounted()) GTEST_SKIP() << mounts_.back()->why_not();
  }

  // Makes a special file at `name`; the case is skipped when it cannot be
  // made (a device node needs root).
  void special_file(const std::string& name, SpecialKind kind) {
    if (const std::string why = make_special_file(dir_ / name, kind); !why.empty()) {
      GTEST_SKIP() << why;
    }
  }

 private:
  TempDir dir_;
  std::vector<std::unique_ptr<SmallFileSystem>> mounts_;
};

struct FaultCase {
  std::string name;
  // Sets up the scene and returns the arguments after "zemloclient".
  std::function<std::vector<std::string>(Scene&)> arrange;
  int status;
  Matcher<const std::string&> out;
  Matcher<const std::string&> err;
  // What must be on disk afterwards; it may also look at messages that the
  // matchers cannot pin down (a list whose length depends on the disk).
  std::function<void(const Scene&, const CommandResult&)> check_disk;
};

// Test listings show a case by its name, not its bytes.
void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

// A gtest parameter name: letters and digits only.
std::string test_name(const std::string& name) {
  std::string out;
  for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---------------------------------------------------------------------------
// Pictures that cannot be written completely.

// `blocks` blocks below the root, each with one map whose counters differ
// from cell to cell, so every picture takes a few pages of PNG.
std::string write_result_file(const Scene& scene, int blocks) {
  const std::string path = scene / "r.zres";
  std::ofstream out(path, std::ios::binary);
  ResultFileWriter writer(out);
  BlockSpec root;
  root.id = 1;
  root.name = "root";
  writer.add_block(root);
  for (int b = 0; b < blocks; ++b) {
    BlockSpec block;
    block.id = static_cast<uint32_t>(2 + b);
    block.parent_id = 1;
    block.name = "s block" + std::to_string(b);
    MapSpec map;
    map.side = 48;
    map.addr_size = 1;
    uint64_t value = 12345 + b;
    for (int i = 0; i < 48 * 48; ++i) {
      value = value * 6364136223846793005ULL + 1442695040888963407ULL;
      map.cells.push_back(value >> 40);
    }
    block.maps.push_back(map);
    writer.add_block(block, 6);
  }
  return "r.zres";
}

// The scene holds only the result file (and the mount point, if any):
// nothing was left where the picture was to go.
void only_the_result_file(const Scene& scene, const std::string& mount) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(scene.dir())) {
    names.insert(fs::relative(entry.path(), scene.dir()).string());
  }
  std::set<std::string> expected = {"r.zres"};
  if (!mount.empty()) expected.insert({mount, mount + "/filler"});
  EXPECT_EQ(names, expected);
}

// A full disk stops the report at the first write that fails: one line names
// it, and the system's reason is said once on standard error. Every picture
// of the report is either complete (libpng decodes all of it) or absent, the
// one that failed among the absent; nothing after it was written, so js/
// is absent. At least one picture must have been written, or the disk was
// too full to test anything.
void report_stopped_at_first_failure(const Scene& scene, const CommandResult& result, int blocks) {
  const std::string report = "full/report";
  const std::string prefix = "Failed to save picture: " + report + "/hmaps/";
  const std::vector<std::string> lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), 1u) << result.out;
  ASSERT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
  const std::string failed = lines[0].substr(prefix.size());
  EXPECT_EQ(result.err,
            "zemloclient: " + report + "/hmaps/" + failed + ": No space left on device\n");
  int complete = 0;
  for (int b = 0; b < blocks; ++b) {
    const std::string id = std::to_string(2 + b);
    for (const std::string& name :
         {"block-" + id + "_addr-1.png", "block-" + id + "_combined.png"}) {
      SCOPED_TRACE(name);
      const std::string path = scene / (report + "/hmaps/" + name);
      if (!fs::exists(path)) continue;
      EXPECT_NE(name, failed) << "a picture that failed was left on disk";
      const auto png = decode_png(path);
      EXPECT_TRUE(png.ok) << "a picture was left damaged";
      EXPECT_EQ(png.width, 48u);
      ++complete;
    }
  }
  EXPECT_GT(complete, 0) << "the disk had no room for any picture";
  EXPECT_FALSE(fs::exists(scene / (report + "/js"))) << "the report went on after the failure";
}

constexpr int kReportBlocks = 40;

const std::vector<FaultCase>& fault_cases() {
  static const std::vector<FaultCase> cases = {
      {"plothmap onto a device",
       [](Scene& scene) -> std::vector<std::string> {
         scene.special_file("device", SpecialKind::CharacterDevice);
         return {"plothmap", write_result_file(scene, 1), "2", "1", "device"};
       },
       1, Eq(""),
       Eq("Failed to save picture: device\nzemloclient: device is a character device, not a "
          "regular file; nothing was written\n"),
       [](const Scene& scene, const CommandResult&) {
         struct stat info {};
         ASSERT_EQ(lstat((scene / "device").c_str(), &info), 0);
         EXPECT_TRUE(S_ISCHR(info.st_mode)) << "the device must stay the device";
       }},
      {"plothmap onto a full file system",
       [](Scene& scene) -> std::vector<std::string> {
         scene.full_file_system("full", 64 * kPage, 0);
         return {"plothmap", write_result_file(scene, 1), "2", "1", "full/map.png"};
       },
       1, Eq(""),
       Eq("Failed to save picture: full/map.png\nzemloclient: full/map.png: No space left on "
          "device\n"),
       [](const Scene& scene, const CommandResult&) { only_the_result_file(scene, "full"); }},
      {"html into a folder below a file",
       [](Scene& scene) -> std::vector<std::string> {
         std::ofstream(scene / "notes.txt") << "notes\n";
         return {"html", write_result_file(scene, 3), "notes.txt/report"};
       },
       1, Eq("Failed to create folder: notes.txt/report\n"),
       Eq("zemloclient: notes.txt/report: Not a directory\n"),
       [](const Scene& scene, const CommandResult&) {
         EXPECT_EQ(testing::read_file(scene / "notes.txt"), "notes\n");
         EXPECT_EQ(testing::files_below(scene.dir()),
                   (std::set<std::string>{"r.zres", "notes.txt"}));
       }},
      {"html onto a nearly full file system",
       [](Scene& scene) -> std::vector<std::string> {
         // Room for the pages and some of the pictures.
         scene.full_file_system("full", 1024 * kPage, 80 * kPage);
         return {"html", write_result_file(scene, kReportBlocks), "full/report"};
       },
       1, ::testing::StartsWith("Failed to save picture: full/report/hmaps/"),
       ::testing::EndsWith(": No space left on device\n"),
       [](const Scene& scene, const CommandResult& result) {
         report_stopped_at_first_failure(scene, result, kReportBlocks);
       }},
  };
  return cases;
}

class FaultCaseTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultCaseTest, IsReportedAndLeavesTheDiskAsDescribed) {
  const FaultCase& fault = GetParam();
  Scene scene;
  const std::vector<std::string> args = fault.arrange(scene);
  if (IsSkipped() || HasFatalFailure()) return;
  const CommandResult result = run_client(args, scene.dir());
  EXPECT_EQ(result.status, fault.status) << "stdout:\n" << result.out << "stderr:\n" << result.err;
  EXPECT_THAT(result.out, fault.out);
  EXPECT_THAT(result.err, fault.err);
  fault.check_disk(scene, result);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultCaseTest, ::testing::ValuesIn(fault_cases()),
                         [](const auto& info) { return test_name(info.param.name); });

// ---------------------------------------------------------------------------
// Outputs that are no regular file: a FIFO, a socket, a device or a link.
// merge and the diff pages own their outputs and refuse all of them; scan,
// dbscan and plothmap refuse the first three (or a link to one) with their
// own "cannot be created" line, and write through a link to a regular file.

// The files every command below reads: a result file, an analysis database
// without loops and a program with a main.
void write_inputs(Scene& scene) {
  write_result_file(scene, 1);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((scene / "app.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, testing::kAnalysisDatabaseTables, nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

struct OutputCommand {
  const char* name;
  std::vector<std::string> words;  // the output is "out"
  // The lines of a refusal, before and after the sentence naming what is
  // there (which starts with "out is").
  const char* before;
  const char* after;
  bool follows_links;    // a link to a regular file is written through
  const char* out = "";  // standard output of a refusal
};

const OutputCommand kOutputCommands[] = {
    {"merge",
     {"merge", "out", "r.zres"},
     "zemloclient: the output ",
     ": merge writes only regular files; nothing was written\n",
     false},
    {"diff pages",
     {"diff", "r.zres", "r.zres", "out"},
     "zemloclient: ",
     "; nothing was written\n",
     false},
    {"scan",
     {"scan", ZEMLO_TEST_PROGRAMS "/cold-64", "main", "out"},
     "Filed to create loop definitions file: out\nzemloclient: ",
     "; nothing was written\n",
     true,
     "Found required function: main\n"},
    {"dbscan",
     {"dbscan", "app.db", "f", "out"},
     "Filed to create loop definitions file: out\nzemloclient: ",
     "; nothing was written\n",
     true},
    {"plothmap",
     {"plothmap", "r.zres", "2", "1", "out"},
     "Failed to save picture: out\nzemloclient: ",
     "; nothing was written\n",
     true},
};

struct OutputPlace {
  const char* name;
  // Makes "out" (and what it leads to) in the scene.
  std::function<void(Scene&)> make;
  const char* what;  // the sentence that names it, after "out is "
  bool link_to_file;
};

const OutputPlace kOutputPlaces[] = {
    {"a FIFO", [](Scene& scene) { scene.special_file("out", SpecialKind::Fifo); },
     "a FIFO, not a regular file", false},
    {"a socket", [](Scene& scene) { scene.special_file("out", SpecialKind::Socket); },
     "a socket, not a regular file", false},
    {"a device", [](Scene& scene) { scene.special_file("out", SpecialKind::CharacterDevice); },
     "a character device, not a regular file", false},
    {"a link to a FIFO",
     [](Scene& scene) {
       scene.special_file("fifo", SpecialKind::Fifo);
       fs::create_symlink("fifo", scene / "out");
     },
     "a symbolic link to a FIFO, not to a regular file", false},
    {"a link to a file",
     [](Scene& scene) {
       testing::write_file(scene / "kept", "earlier\n");
       fs::create_symlink("kept", scene / "out");
     },
     "", true},
};

std::string file_kind(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "nothing";
  return std::to_string(st.st_mode & S_IFMT);
}

std::vector<FaultCase> special_output_cases() {
  std::vector<FaultCase> cases;
  for (const OutputCommand& command : kOutputCommands) {
    for (const OutputPlace& place : kOutputPlaces) {
      FaultCase c;
      c.name = std::string(command.name) + " onto " + place.name;
      c.arrange = [&](Scene& scene) {
        write_inputs(scene);
        place.make(scene);
        return command.words;
      };
      std::string what = place.what;
      if (std::string(place.name).starts_with("a link") && !command.follows_links) {
        what = "a symbolic link, which is neither followed nor replaced";
      }
      const bool refused = !(place.link_to_file && command.follows_links);
      c.status = refused ? 1 : 0;
      c.out = refused ? Matcher<const std::string&>(Eq(std::string(command.out)))
                      : Matcher<const std::string&>(::testing::_);
      c.err = refused ? Matcher<const std::string&>(::testing::EndsWith(
                            command.before + ("out is " + what) + command.after))
                      : Matcher<const std::string&>(Eq(""));
      c.check_disk = [refused, link = place.link_to_file](const Scene& scene,
                                                          const CommandResult&) {
        // What was there is still there, of its kind; nothing was added.
        std::set<std::string> expected = {"r.zres", "app.db", "out"};
        if (link) expected.insert("kept");
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(scene.dir()))
          names.insert(entry.path().filename().string());
        names.erase("fifo");
        EXPECT_EQ(names, expected);
        if (link) {
          EXPECT_TRUE(fs::is_symlink(scene / "out"));
          if (refused)
            EXPECT_EQ(testing::read_file(scene / "kept"), "earlier\n");
          else
            EXPECT_NE(testing::read_file(scene / "kept"), "earlier\n");
        } else {
          EXPECT_NE(file_kind(scene / "out"), std::to_string(S_IFREG));
        }
      };
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(SpecialOutputs, FaultCaseTest, ::testing::ValuesIn(special_output_cases()),
                         [](const auto& info) { return test_name(info.param.name); });

// ---------------------------------------------------------------------------
// Report pages on a full disk: the first write that fails ends the report,
// the system's reason is said once, and an earlier report stays as it was.

// An earlier report at `report`, made by the command while the disk had room.
std::vector<std::string> earlier_report(Scene& scene, const std::vector<std::string>& words,
                                        const std::string& report) {
  const CommandResult made = run_client(words, scene.dir());
  EXPECT_EQ(made.status, 0) << made.err;
  testing::write_file(scene / (report + "/.earlier"), "");
  return words;
}

std::vector<FaultCase> full_disk_page_cases() {
  struct Pages {
    const char* name;
    std::vector<std::string> words;  // writing full/report
    const char* says_on;             // the stream of the "Failed to" line: "out" or "err"
  };
  static const Pages kPages[] = {
      {"html", {"html", "r.zres", "full/report"}, "out"},
      {"diff pages", {"diff", "r.zres", "r.zres", "full/report"}, "err"},
  };
  std::vector<FaultCase> cases;
  for (const Pages& pages : kPages) {
    for (const bool earlier : {false, true}) {
      FaultCase c;
      c.name =
          std::string(pages.name) + (earlier ? " over an earlier report" : "") + " on a full disk";
      c.arrange = [&pages, earlier](Scene& scene) {
        write_result_file(scene, kReportBlocks);
        // Room for the earlier report, then for a few pages only.
        scene.full_file_system("full", 4096 * kPage, 4000 * kPage);
        if (::testing::Test::IsSkipped()) return pages.words;
        if (earlier) earlier_report(scene, pages.words, "full/report");
        // The earlier report stays; the rest of the room is filled.
        std::ofstream more(scene / "full/more", std::ios::binary);
        const std::string zeros(kPage, '\0');
        for (int i = 0; i < 4096; ++i) more.write(zeros.data(), kPage);
        return pages.words;
      };
      c.status = 1;
      // One line for the failed write, one for the reason, and with an
      // earlier report the line that says it was kept.
      c.out = ::testing::_;
      c.err = ::testing::HasSubstr(": No space left on device\n");
      c.check_disk = [earlier, says_on = std::string(pages.says_on)](const Scene& scene,
                                                                     const CommandResult& result) {
        const std::string& lines = says_on == "out" ? result.out : result.err;
        size_t failed = 0;
        for (const std::string& line : lines_of(lines)) failed += line.rfind("Failed to ", 0) == 0;
        EXPECT_EQ(failed, 1u) << lines;
        size_t reasons = 0;
        for (const std::string& line : lines_of(result.err))
          reasons += line.find("No space left on device") != std::string::npos;
        EXPECT_EQ(reasons, 1u) << result.err;
        if (earlier) {
          EXPECT_TRUE(fs::exists(scene / "full/report/.earlier")) << "the earlier report is gone";
          EXPECT_NE(result.err.find("full/report was left as it was"), std::string::npos)
              << result.err;
        }
      };
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(FullDiskPages, FaultCaseTest, ::testing::ValuesIn(full_disk_page_cases()),
                         [](const auto& info) { return test_name(info.param.name); });

}  // namespace
}  // namespace zemlo
