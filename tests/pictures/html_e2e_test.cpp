// Runs the real zemloclient html from the install-like tree on result files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "resultwriter/result_writer.h"
#include "support/files.h"
#include "support/png_decoder.h"
#include "support/run_command.h"

namespace fs = std::filesystem;

namespace zemlo {
namespace {

using testing::decode_png;
using testing::files_below;
using testing::read_file;
using testing::run_command;
using testing::TempDir;
using testing::write_file;
using tools::BlockSpec;
using tools::MapSpec;

// The template as staged in the build tree; its files are the reference for the copies in the
// report.
const std::string kStagedTemplate =
    std::string(ZEMLO_BINARY_DIR) + "/stage/resource/zemlo_html_template";

// A root with two maps and one child: the shape of the data.js example, with
// the root's name as a result file must spell it.
void write_example(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  tools::ResultFileWriter writer(out);
  BlockSpec root;
  root.id = 1;
  root.name = "root";
  root.instances = 1;
  root.instructions = 500;
  // Both maps add up to 42 hits, so in data.js they differ by address size and picture name only.
  // The unequal counters 40 and 2 give two shades to check in the pictures.
  root.maps.push_back(MapSpec{2, 8, 0, {40, 0, 0, 2}, {}, {}});
  root.maps.push_back(MapSpec{2, 64, 1, {0, 0, 0, 42}, {}, {}});
  writer.add_block(root, 6);
  BlockSpec child;
  child.id = 2;
  child.parent_id = 1;
  child.type = 1;
  child.name = "t worker";
  child.instances = 4;
  child.instructions = 100;
  writer.add_block(child);
}

// The exact data.js for the file above. The child's type 1 appears as task and its name loses the
// leading "t ", while the root's name stays whole.
const char kExampleDataJs[] =
    "var hmap_data = {\n\"root\":{\n\"id\":\"1\",\n\"type\":\"site\",\n\"name\":\"root\",\n"
    "\"instances\":\"1\",\n\"instructions\":\"500\",\n\"maps_count\":\"2\",\n\"maps\": [\n"
    "{\"addr_size\":\"8\",\n\"hits\":\"42\",\n\"img\":\"block-1_addr-8.png\"\n},\n"
    "{\"addr_size\":\"64\",\n\"hits\":\"42\",\n\"img\":\"block-1_addr-64.png\"\n}\n],\n"
    "\"children_count\":\"1\",\n\"children\": [\n{\n\"id\":\"2\",\n\"type\":\"task\",\n"
    "\"name\":\"worker\",\n\"instances\":\"4\",\n\"instructions\":\"100\",\n"
    "\"maps_count\":\"0\",\n\"maps\": [\n],\n\"children_count\":\"0\",\n\"children\": [\n]\n}\n"
    "\n]\n}\n};\n";

class HtmlCommand : public ::testing::Test {
 protected:
  // Each test has its own temporary folder, so the result file is written anew and a test may
  // overwrite it.
  void SetUp() override { write_example(result_file_); }

  testing::CommandResult html(const std::string& output, const std::string& working_dir = "") {
    return run_command({ZEMLO_CLIENT, "html", result_file_, output}, working_dir);
  }

  // The two paths below are made from this member and must stay declared after it.
  TempDir temp_;
  const std::string result_file_ = temp_ / "example.zres";
  const std::string output_ = temp_ / "report";
};

TEST_F(HtmlCommand, BuildsTheReportFolder) {
  const auto result = html(output_);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(testing::without_hints(result.err), "");
  EXPECT_EQ(read_file(output_ + "/js/data.js"), kExampleDataJs);

  std::set<std::string> expected = files_below(kStagedTemplate);
  // Stops the test if the staged template is missing or empty; otherwise the loop would compare
  // nothing and pass.
  ASSERT_TRUE(expected.count("index.html"));
  for (const std::string& file : expected) {
    EXPECT_EQ(read_file(output_ + "/" + file), read_file(kStagedTemplate + "/" + file)) << file;
  }
  // The generated names join the set only after the loop, since they have no counterpart in the
  // template to compare with.
  for (const char* picture :
       {"hmaps/block-1_addr-8.png", "hmaps/block-1_addr-64.png", "hmaps/block-1_combined.png"}) {
    expected.insert(picture);
  }
  for (const char* file :
       {"js/data.js", "js/tree.js", "js/figures.js", "js/maps/block-1.js", ".zemlo-report"}) {
    expected.insert(file);
  }
  EXPECT_EQ(files_below(output_), expected);

  // Map 8: cell (1, 1) = 2 is pixel (1, 0) of the bottom-up picture.
  const auto map8 = decode_png(output_ + "/hmaps/block-1_addr-8.png");
  ASSERT_TRUE(map8.ok);
  // Red grows with the counter relative to the picture's largest, rounded down: 40 is the largest
  // and gives 255, and 2 gives 2 × 255 / 40 = 12.75, so 12. A cell without hits is transparent.
  EXPECT_EQ(map8.at(0, 1), (testing::Rgba{255, 0, 127, 255}));
  EXPECT_EQ(map8.at(1, 0), (testing::Rgba{12, 0, 127, 255}));
  EXPECT_EQ(map8.at(0, 0).alpha, 0);
  // Combined: 2 wide, 2 × 64 high; map 64 (row factor 2) puts 42 in rows 2
  // and 3 of column 1, map 8 (row factor 1) 40 in row 0 of column 0 and 2 in
  // row 1 of column 1.
  const auto combined = decode_png(output_ + "/hmaps/block-1_combined.png");
  ASSERT_TRUE(combined.ok);
  ASSERT_EQ(combined.width, 2u);
  ASSERT_EQ(combined.height, 128u);
  // The scale now spans both maps, whose largest counter is 42: 40 gives 40 × 255 / 42 = 242.8, so
  // 242, and 2 gives 12. Row 0 is the bottom line, y = 127, and rows 2 and 3 are y = 125 and 124.
  EXPECT_EQ(combined.at(0, 127), (testing::Rgba{242, 0, 127, 255}));
  EXPECT_EQ(combined.at(1, 126), (testing::Rgba{12, 0, 127, 255}));
  EXPECT_EQ(combined.at(1, 125), (testing::Rgba{255, 0, 127, 255}));
  EXPECT_EQ(combined.at(1, 124), (testing::Rgba{255, 0, 127, 255}));
  // Row 4 lies above the cells of both maps, so nothing is painted there.
  EXPECT_EQ(combined.at(1, 123).alpha, 0);
}

TEST_F(HtmlCommand, SecondRunLeavesNoStaleFiles) {
  ASSERT_EQ(html(output_).status, 0);
  const std::set<std::string> first = files_below(output_);
  write_file(output_ + "/hmaps/block-9_addr-1.png", "stale");
  // A folder that neither the template nor the report has, so replacing known files one by one
  // would leave it behind.
  write_file(output_ + "/old/page.html", "stale");
  EXPECT_EQ(html(output_).status, 0);
  EXPECT_EQ(files_below(output_), first);
  EXPECT_EQ(read_file(output_ + "/js/data.js"), kExampleDataJs);
}

TEST_F(HtmlCommand, UnloadableFileTouchesNothing) {
  // The output folder holds a file but no report. It must survive because loading fails before any
  // cleaning starts.
  write_file(output_ + "/keep.txt", "kept");
  for (const std::string& bad : {temp_ / "missing.zres", temp_ / "version2.zres"}) {
    // Only the second path gets a file; the first stays missing. The inner scope closes the
    // stream, so the bytes are on disk before the client runs.
    if (bad.find("version2") != std::string::npos) {
      std::ofstream out(bad, std::ios::binary);
      tools::ResultFileWriter writer(out, 2);
    }
    const auto result = run_command({ZEMLO_CLIENT, "html", bad, output_});
    EXPECT_EQ(result.status, 1) << bad;
    EXPECT_EQ(result.out, "Failed to load file: " + bad + "\n");
    EXPECT_EQ(testing::without_hints(result.err), "");
    EXPECT_EQ(files_below(output_), std::set<std::string>{"keep.txt"});
    // The same failure with an output folder that does not exist: it must not be created either.
    const auto absent = run_command({ZEMLO_CLIENT, "html", bad, temp_ / "new"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_FALSE(fs::exists(temp_ / "new"));
  }
}

TEST_F(HtmlCommand, RefusesToRemoveFoldersHoldingDataInUse) {
  write_file(temp_ / "work/keep.txt", "kept");
  const char* saved_home = getenv("HOME");
  // Copied into a string because a later setenv may invalidate the pointer that getenv returned.
  const std::string home_before = saved_home ? saved_home : "";
  // The client inherits this environment, so the work folder becomes its home folder.
  setenv("HOME", (temp_ / "work").c_str(), 1);
  struct Case {
    std::string output;
    std::string working_dir;
  };
  const Case cases[] = {
      {temp_.path(), ""},      // holds the result file
      {result_file_, ""},      // the result file itself
      {".", temp_ / "work"},   // the current folder
      {"..", temp_ / "work"},  // its parent
      {temp_ / "work", ""},    // the home folder
  };
  // The checks in this loop are EXPECTs, which do not leave the test, so HOME is still put back
  // after a failed one.
  for (const Case& c : cases) {
    const auto result = html(c.output, c.working_dir);
    // Status 3 marks a refused output folder, apart from the 1 of a file that cannot be loaded.
    EXPECT_EQ(result.status, 3) << c.output;
    EXPECT_EQ(result.out, "Failed to clean output folder\n") << c.output;
    // Lists the whole temporary folder, so a file lost or added by a refused run shows, wherever
    // it is.
    EXPECT_EQ(files_below(temp_.path()), (std::set<std::string>{"example.zres", "work/keep.txt"}))
        << c.output;
  }
  setenv("HOME", home_before.c_str(), 1);
}

// The link itself is replaced by a real folder. Cleaning through the link would delete keep.txt in
// the folder it points to.
TEST_F(HtmlCommand, LinkAtTheOutputPathGivesWayToTheReport) {
  write_file(temp_ / "elsewhere/keep.txt", "kept");
  fs::create_directory_symlink(temp_ / "elsewhere", output_);
  EXPECT_EQ(html(output_).status, 0);
  EXPECT_FALSE(fs::is_symlink(output_));
  EXPECT_EQ(read_file(output_ + "/js/data.js"), kExampleDataJs);
  EXPECT_EQ(files_below(temp_ / "elsewhere"), std::set<std::string>{"keep.txt"});
}

TEST_F(HtmlCommand, OversizedCombinedPictureIsAWarningOnly) {
  {
    // Opening the stream truncates the example from SetUp, and the scope closes it before the
    // client reads it.
    std::ofstream out(result_file_, std::ios::binary);
    tools::ResultFileWriter writer(out);
    BlockSpec root;
    root.id = 1;
    root.name = "root";
    writer.add_block(root);
    BlockSpec tall;  // 128 × 128 × 65535 counters: far above the limit
    tall.id = 3;
    tall.parent_id = 1;
    // The combined picture would be 128 wide and 128 × 65535 high, 1073725440 pixels, about four
    // times the limit. The map's own picture is only 128 × 128 and is still made.
    tall.maps.push_back(MapSpec{128, 65535, 0, {1}, {}, {}});
    writer.add_block(tall);
  }
  const auto result = html(output_);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "Skipped the combined picture of block 3: it would have more than 268435456 pixels\n");
  EXPECT_TRUE(fs::exists(output_ + "/hmaps/block-3_addr-65535.png"));
  EXPECT_FALSE(fs::exists(output_ + "/hmaps/block-3_combined.png"));
}

TEST_F(HtmlCommand, ReportsTheBundledSample) {
  const std::string sample = std::string(ZEMLO_SOURCE_DIR) + "/samples/sample.zres";
  const auto result = run_command({ZEMLO_CLIENT, "html", sample, output_});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  const std::string data_js = read_file(output_ + "/js/data.js");
  // A search from the end limited to position 0 can match only at the start, so this checks how
  // data.js begins.
  EXPECT_EQ(data_js.rfind("var hmap_data = {\n\"root\":{\n\"id\":\"1\",\n", 0), 0u);
  EXPECT_NE(data_js.find("\"name\":\"matrix_multiply\""), std::string::npos);
  EXPECT_TRUE(decode_png(output_ + "/hmaps/block-7_combined.png").ok);
}

}  // namespace
}  // namespace zemlo
