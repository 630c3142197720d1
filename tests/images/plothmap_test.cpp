// plothmap, in process and through the staged zemloclient, on result files
// written by the result-file writer.
#include "images/plothmap.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "resultwriter/result_writer.h"
#include "support/files.h"
#include "support/png_decoder.h"
#include "support/run_command.h"
#include "test_support.h"

namespace zemlo {
namespace {

using testing::decode_png;
using testing::DecodedPng;
using testing::kBlack;
using testing::kFullHit;
using testing::read_file;
using testing::run_command;
using testing::TempDir;
using tools::BlockSpec;
using tools::MapSpec;
using tools::ResultFileWriter;
// The first line of the output only. Tests that compare against it first strip the explanatory
// lines with without_hints.
constexpr char kNotFound[] = "Failed to find specified memory hit map.\n";

// A 4 × 4 map whose only hit is cell (0, 1).
MapSpec corner_map(uint16_t addr_size) {
  MapSpec map;
  map.side = 4;
  map.addr_size = addr_size;
  map.cells.assign(16, 0);
  // Index 1 is row 0, column 1. As the only counter it is also the largest, so it is drawn in the
  // full-hit colour whatever its value.
  map.cells[1] = 42;
  return map;
}

// root (id 1, with a map of size 8) → block 7 (maps of sizes 4 and 8, and an
// empty one of size 2), written with compression so the reader inflates it.
void write_result_file(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  ResultFileWriter writer(out);
  BlockSpec root;
  root.id = 1;
  root.name = "root";
  // The root gets a map that would match a request for id 1 and size 8. The test that asks for the
  // root's own id would prove nothing without it.
  root.maps.push_back(corner_map(8));
  writer.add_block(root);
  BlockSpec block;
  block.id = 7;
  block.parent_id = 1;
  block.name = "s work";
  MapSpec other = corner_map(4);
  // The size 4 map has its hit at index 4, cell (1, 0), instead of cell (0, 1). If the lookup
  // ignored the address size and took the first map of the block, the picture would differ from
  // the expected one.
  other.cells[1] = 0;
  other.cells[4] = 1;
  block.maps.push_back(other);
  block.maps.push_back(corner_map(8));
  MapSpec empty;
  empty.addr_size = 2;
  block.maps.push_back(empty);
  writer.add_block(block, 6);
}

// Expects red only at x = 0, y = 1, the transposed place of cell (0, 1). The ASSERT lines leave
// this helper but not the calling test, which carries on with the failure recorded.
void expect_corner_picture(const std::string& path) {
  const DecodedPng png = decode_png(path);
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_RGB);
  ASSERT_EQ(png.width, 4u);
  ASSERT_EQ(png.height, 4u);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      EXPECT_EQ(png.at(x, y), (x == 0 && y == 1 ? kFullHit : kBlack)) << x << "," << y;
    }
  }
}

// Gives each test a fresh folder with the result file already in it. dir_ has to be declared
// first, because the two paths are built from it.
class PlothmapTest : public ::testing::Test {
 protected:
  void SetUp() override { write_result_file(result_file_); }

  // Runs run_plothmap and returns its status; what it wrote to standard
  // error lands in err_.
  int plot(const std::string& result_file, uint64_t block_id, int32_t addr_size,
           const std::string& output) {
    ::testing::internal::CaptureStderr();
    // The command runs inside the test process, so its messages are collected by the capture
    // around this call. The capture is ended before returning, and each call replaces the err_ of
    // the one before.
    const int status = run_plothmap(result_file, block_id, addr_size, output);
    err_ = ::testing::internal::GetCapturedStderr();
    return status;
  }

  TempDir dir_;
  const std::string result_file_ = dir_ / "result.zres";
  const std::string output_ = dir_ / "out.png";
  std::string err_;
};

TEST_F(PlothmapTest, DrawsTheMapTopDownAsRgb) {
  EXPECT_EQ(plot(result_file_, 7, 8, output_), 0);
  EXPECT_EQ(err_, "");
  expect_corner_picture(output_);
}

TEST_F(PlothmapTest, WritesPngUnderAnyName) {
  const std::string jpg = dir_ / "out.jpg";
  EXPECT_EQ(plot(result_file_, 7, 8, jpg), 0);
  expect_corner_picture(jpg);
}

TEST_F(PlothmapTest, FailuresCreateNoFile) {
  // Two bytes that read as version 2, while the program supports 0 and 1. The length is given
  // because the literal would otherwise end at its zero byte.
  std::ofstream(dir_ / "version2.zres", std::ios::binary) << std::string("\x02\x00", 2);
  struct Case {
    const char* name;
    std::string result_file;
    uint64_t block_id;
    int32_t addr_size;
    int status;
    std::string message;
  };
  const std::string missing = dir_ / "missing.zres";
  // Status 1 stands for a file that cannot be loaded and status 2 for a map that cannot be found.
  // The last row asks for the root's id, which the search skips even though the root has a map of
  // that size.
  const Case cases[] = {
      {"missing result file", missing, 7, 8, 1, "Failed to load file: " + missing + "\n"},
      {"unsupported version", dir_ / "version2.zres", 7, 8, 1,
       "Failed to load file: " + (dir_ / "version2.zres") + "\n"},
      {"unknown block", result_file_, 8, 8, 2, kNotFound},
      {"unknown address size", result_file_, 7, 16, 2, kNotFound},
      {"the root's own id", result_file_, 1, 8, 2, kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plot(c.result_file, c.block_id, c.addr_size, output_), c.status);
    EXPECT_EQ(testing::without_hints(err_), c.message);
    // All cases share one output path. The check still holds for each of them, because none may
    // create the file.
    EXPECT_FALSE(std::filesystem::exists(output_));
  }
}

TEST_F(PlothmapTest, ExistingOutputIsLeftAloneWhenTheMapIsMissing) {
  // The map has to be found before the output is opened: opening it for writing first would
  // truncate the earlier picture even though the command then fails.
  std::ofstream(output_) << "earlier picture";
  EXPECT_EQ(plot(result_file_, 7, 16, output_), 2);
  EXPECT_EQ(read_file(output_), "earlier picture");
}

TEST_F(PlothmapTest, MapOfSideZeroGivesNoFile) {
  // The map exists, so this is not the "not found" status 2. There is simply nothing to draw, and
  // the command succeeds silently without a file.
  EXPECT_EQ(plot(result_file_, 7, 2, output_), 0);
  EXPECT_EQ(err_, "");
  EXPECT_FALSE(std::filesystem::exists(output_));
}

TEST_F(PlothmapTest, UnsavablePictureIsReportedWithStatusOne) {
  const std::string output = dir_ / "no-such-folder/out.png";
  EXPECT_EQ(plot(result_file_, 7, 8, output), 1);
  // Compared without stripping hints, so this also fixes the second line, which gives the system's
  // reason for the failed save.
  EXPECT_EQ(err_, "Failed to save picture: " + output + "\nzemloclient: " + output +
                      ": No such file or directory\n");
}

TEST_F(PlothmapTest, EndToEnd) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after the command word
    int status;
    std::string err;
    bool picture;
  };
  const std::string unsavable = dir_ / "no-such-folder/out.png";
  // "seven" has no leading digits and is read as block 0, which does not exist, hence status 2.
  // 4294967304 is 2^32 + 8, so keeping the low 32 bits leaves 8 and the size 8 map is drawn.
  // `picture` speaks only of output_: the jpg case has false there because it writes elsewhere.
  const Case cases[] = {
      {"found", {result_file_, "7", "8", output_}, 0, "", true},
      {"png under a jpg name", {result_file_, "7", "8", dir_ / "out.jpg"}, 0, "", false},
      {"block id that is not a number is 0",
       {result_file_, "seven", "8", output_},
       2,
       kNotFound,
       false},
      {"address size narrowed to 32 bits", {result_file_, "7", "4294967304", output_}, 0, "", true},
      {"missing result file",
       {dir_ / "none.zres", "7", "8", output_},
       1,
       "Failed to load file: " + (dir_ / "none.zres") + "\n",
       false},
      {"unsavable picture",
       {result_file_, "7", "8", unsavable},
       1,
       "Failed to save picture: " + unsavable + "\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases draw to the same path, so a picture left by an earlier one would hide a case
    // that wrote nothing or fail one that should write nothing.
    std::filesystem::remove(output_);
    std::vector<std::string> argv = {ZEMLO_CLIENT, "plothmap"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const testing::CommandResult run = run_command(argv);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(testing::without_hints(run.err), c.err);
    if (c.picture) {
      expect_corner_picture(output_);
    } else {
      EXPECT_FALSE(std::filesystem::exists(output_));
    }
  }
  // The jpg case's own picture, checked here because the loop only looks at output_. It was
  // written under a name that no case removes.
  expect_corner_picture(dir_ / "out.jpg");
}

TEST_F(PlothmapTest, EndToEndOnTheBundledSample) {
  const testing::CommandResult run =
      run_command({ZEMLO_CLIENT, "plothmap", std::string(ZEMLO_SOURCE_DIR) + "/samples/sample.zres",
                   "3", "4", output_});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const DecodedPng png = decode_png(output_);
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.width, 64u);
  EXPECT_EQ(png.height, 64u);
}

}  // namespace
}  // namespace zemlo
