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
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "resultwriter/result_writer.h"
#include "support/files.h"
#include "support/png_decoder.h"
#include "support/run_command.h"

namespace fs = std::filesystem;

namespace zemlo {
namespace {

using testing::CommandResult;
using testing::decode_png;
using ::testing::Eq;
using ::testing::Matcher;
using testing::run_client;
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
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  }

  const std::string& dir() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }

  // Mounts a file system of `size` bytes at `name` inside the scene and fills
  // it so that only `room` bytes stay free. Needs root; otherwise the case is
  // skipped with a message (check IsSkipped() after arranging).
  void full_file_system(const std::string& name, size_t size, size_t room) {
    const std::string mount_point = dir_ / name;
    fs::create_directories(mount_point);
    if (geteuid() != 0) {
      GTEST_SKIP() << "a full file system needs root to mount a small tmpfs";
    }
    const std::string options = "size=" + std::to_string(size) + ",mode=0755";
    if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs (" << std::strerror(errno)
                   << "): a full file system is not tested here";
    }
    mounts_.push_back(mount_point);
    // The filler lives outside the folder the command writes to.
    std::ofstream filler(mount_point + "/filler", std::ios::binary);
    const std::string zeros(kPage, '\0');
    for (size_t filled = 0; filled + room < size; filled += kPage)
      filler.write(zeros.data(), kPage);
  }

 private:
  TempDir dir_;
  std::vector<std::string> mounts_;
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

// Every picture of the report is either complete (libpng decodes all of it)
// or named in a "Failed to save picture" line and absent; data.js is either
// complete or reported, and so may the other files in js/ be. At least one picture must have
// failed, or the disk was not full enough to test anything.
void report_pictures_complete_or_reported(const Scene& scene, const CommandResult& result,
                                          int blocks) {
  const std::string report = "full/report";
  std::set<std::string> failed;
  bool data_js_failed = false;
  for (const std::string& line : lines_of(result.out)) {
    const std::string prefix = "Failed to save picture: " + report + "/hmaps/";
    if (line.rfind(prefix, 0) == 0) {
      failed.insert(line.substr(prefix.size()));
    } else if (line == "Failed to write file: " + report + "/js/data.js") {
      data_js_failed = true;
    } else if (line.rfind("Failed to write file: " + report + "/js/", 0) == 0) {
      // The pages' own data files (tree.js, maps/) fail like data.js.
    } else {
      ADD_FAILURE() << "unexpected line: " << line;
    }
  }
  EXPECT_FALSE(failed.empty()) << "the disk had room for the whole report";
  for (int b = 0; b < blocks; ++b) {
    const std::string id = std::to_string(2 + b);
    for (const std::string& name :
         {"block-" + id + "_addr-1.png", "block-" + id + "_combined.png"}) {
      SCOPED_TRACE(name);
      const std::string path = scene / (report + "/hmaps/" + name);
      if (failed.count(name)) {
        EXPECT_FALSE(fs::exists(path)) << "a picture that failed was left on disk";
      } else {
        const auto png = decode_png(path);
        EXPECT_TRUE(png.ok) << "an unreported picture is missing or damaged";
        EXPECT_EQ(png.width, 48u);
      }
    }
  }
  if (!data_js_failed) {
    const std::string data_js = testing::read_file(scene / (report + "/js/data.js"));
    EXPECT_TRUE(data_js.ends_with("};\n")) << "data.js is cut short but was not reported";
  }
}

constexpr int kReportBlocks = 40;

const std::vector<FaultCase>& fault_cases() {
  static const std::vector<FaultCase> cases = {
      {"plothmap onto /dev/full",
       [](Scene& scene) -> std::vector<std::string> {
         return {"plothmap", write_result_file(scene, 1), "2", "1", "/dev/full"};
       },
       1, Eq(""),
       Eq("Failed to save picture: /dev/full\nzemloclient: /dev/full: No space left on device\n"),
       [](const Scene& scene, const CommandResult&) {
         struct stat info {};
         ASSERT_EQ(stat("/dev/full", &info), 0);
         EXPECT_TRUE(S_ISCHR(info.st_mode)) << "/dev/full must stay the device";
         only_the_result_file(scene, "");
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
         // Room for the pages and about a quarter of the pictures.
         scene.full_file_system("full", 1024 * kPage, 48 * kPage);
         return {"html", write_result_file(scene, kReportBlocks), "full/report"};
       },
       1, ::testing::StartsWith("Failed to save picture: full/report/hmaps/"), Eq(""),
       [](const Scene& scene, const CommandResult& result) {
         report_pictures_complete_or_reported(scene, result, kReportBlocks);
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

}  // namespace
}  // namespace zemlo
