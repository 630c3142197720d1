/*
 * Draws small hand-made hit maps, saves them as PNG and decodes the files again, so colours,
 * orientation, transparency and file type are checked on what a reader of the file would see. The
 * fixture sets up the image handlers before each test and releases them afterwards, and its
 * round_trip helper carries a map through drawing, saving and decoding. Other tests call draw_held
 * and save_png directly to check failures. Those capture standard error, because a failed save has
 * to be reported by its return value alone, without text from the image library.
 */
#include "images/hit_map_image.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/png_decoder.h"
#include "test_support.h"

namespace zemlo {
namespace {

using testing::decode_png;
using testing::DecodedPng;
using testing::draw_held;
using testing::kBlack;
using testing::kClear;
using testing::kFullHit;
using testing::make_map;
using testing::TempDir;
using Pixel = testing::Rgba;

class HitMapImageTest : public ::testing::Test {
 protected:
  void SetUp() override { init_image_handlers(); }
  void TearDown() override { release_image_handlers(); }

  // Draws `map`, saves it and decodes the file again.
  DecodedPng round_trip(const HitMap& map, Orientation orientation, bool transparent,
                        const std::string& name = "map.png") {
    // Uses EXPECT because ASSERT needs a function that returns void. A failed save therefore does
    // not stop here, and callers check `ok` before they look at pixels.
    const std::string path = dir_ / name;
    EXPECT_TRUE(save_png(draw_held(map, orientation, transparent), path));
    return decode_png(path);
  }

  TempDir dir_;
};

struct ColourCase {
  const char* name;
  std::vector<uint64_t> cells;  // a 2 × 2 map, row by row
  std::vector<Pixel> picture;   // top-down, rows top to bottom
};

// Red is 255 × counter / largest counter, rounded down, and blue is 127 for a hit: 1 of 2 gives
// 127.5, so 127, and 1 of 1000 gives 0.255, so 0. A zero counter is black, which keeps it apart
// from a weak hit. The last case has counters for which 255 × counter does not fit in 64 bits;
// kMax / 2 is just under half and must still give 127.
TEST_F(HitMapImageTest, HitColourAgainstTheLargestCounter) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Cell (i, j) is pixel (i, j): the cells a, b, c, d appear as rows a c / b d.
  const ColourCase cases[] = {
      {"1 and 1000", {1, 0, 0, 1000}, {{0, 0, 127, 255}, kBlack, kBlack, kFullHit}},
      {"1 and 2", {0, 1, 2, 0}, {kBlack, kFullHit, {127, 0, 127, 255}, kBlack}},
      {"one non-zero counter", {0, 0, 7, 0}, {kBlack, kFullHit, kBlack, kBlack}},
      {"all zero", {0, 0, 0, 0}, {kBlack, kBlack, kBlack, kBlack}},
      {"counters beyond 2^63",
       {kMax, 0, 0, kMax / 2},
       {kFullHit, kBlack, kBlack, {127, 0, 127, 255}}},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary map lives until the end of this full statement, so the reference passed to
    // round_trip stays valid while the picture is drawn.
    const DecodedPng png = round_trip(*make_map(2, c.cells), Orientation::TopDown, false);
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 2u);
    EXPECT_EQ(png.height, 2u);
    EXPECT_EQ(png.rgba(), c.picture);
  }
}

TEST_F(HitMapImageTest, PlotPictureIsOpaqueRgbWithTheMatrixTransposed) {
  std::vector<uint64_t> cells(16, 0);
  // The first index becomes x and the second y, so cell (0, 1) must show up at x = 0, y = 1. A
  // single off-diagonal hit is enough to reveal a missing transposition.
  cells[0 * 4 + 1] = 5;  // cell (0, 1)
  const DecodedPng png = round_trip(*make_map(4, cells), Orientation::TopDown, false);
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_RGB);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      EXPECT_EQ(png.at(x, y), (x == 0 && y == 1 ? kFullHit : kBlack)) << x << "," << y;
    }
  }
}

TEST_F(HitMapImageTest, ReportPictureIsBottomUpRgbaWithUnhitCellsTransparent) {
  std::vector<uint64_t> cells(16, 0);
  cells[0 * 4 + 1] = 5;  // cell (0, 1)
  cells[3 * 4 + 0] = 1;  // cell (3, 0): a hit drawn as (0, 0, 127) stays opaque
  const DecodedPng png = round_trip(*make_map(4, cells), Orientation::BottomUp, true);
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_RGB_ALPHA);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      Pixel expected = kClear;
      // Bottom-up, cell (i, j) lands at x = i, y = 3 − j: cell (0, 1) goes to (0, 2) and cell (3,
      // 0) to (3, 3).
      if (x == 0 && y == 2) expected = kFullHit;
      // The red part is 255 × 1 / 5 = 51, since the largest counter of this map is 5.
      if (x == 3 && y == 3) expected = {51, 0, 127, 255};
      EXPECT_EQ(png.at(x, y), expected) << x << "," << y;
    }
  }
}

TEST_F(HitMapImageTest, WritesPngWhateverTheExtension) {
  const auto map = make_map(2, {0, 3, 0, 0});
  for (const char* name : {"picture.jpg", "picture", "picture.png.txt"}) {
    SCOPED_TRACE(name);
    const DecodedPng png = round_trip(*map, Orientation::TopDown, false, name);
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.at(0, 1), kFullHit);
  }
}

TEST_F(HitMapImageTest, EmptyMapGivesNoPictureAndNoLibraryText) {
  ::testing::internal::CaptureStderr();
  // A map of side 0 has no pixels, so the image is not valid. Saving it must return false and
  // leave the folder empty.
  const wxImage image = draw_held(*make_map(0, {}), Orientation::TopDown, false);
  const bool saved = save_png(image, dir_ / "empty.png");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(image.IsOk());
  EXPECT_FALSE(saved);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(HitMapImageTest, UnwritablePathFailsWithoutLibraryText) {
  const wxImage image = draw_held(*make_map(2, {1, 0, 0, 0}), Orientation::TopDown, false);
  ::testing::internal::CaptureStderr();
  const bool saved = save_png(image, dir_ / "missing-folder/map.png");
  // An empty name makes the path the folder itself, which exists but cannot be written as a file.
  const bool saved_over_folder = save_png(image, dir_ / "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(saved);
  EXPECT_FALSE(saved_over_folder);
}

// /dev/full opens but refuses every byte: a disk that fills up mid-picture.
TEST_F(HitMapImageTest, RefusedWritesAreAFailure) {
  const wxImage image = draw_held(*make_map(2, {1, 0, 0, 0}), Orientation::TopDown, false);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(save_png(image, "/dev/full"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The device must still be there: cleaning up after a failed save may not remove or replace a
  // path that is not a regular file.
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

TEST_F(HitMapImageTest, RepeatedInitialisationIsSilent) {
  ::testing::internal::CaptureStderr();
  // SetUp has already initialised the handlers once, so these are the second and third calls,
  // answered by a single release in TearDown.
  init_image_handlers();
  init_image_handlers();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(HitMapImageTest, SavingLeavesTheCallersImageAsItWas) {
  wxImage image = draw_held(*make_map(2, {0, 0, 9, 0}), Orientation::BottomUp, true);
  ASSERT_TRUE(save_png(image, dir_ / "first.png"));
  // Options set on the caller's image would outlive the call and affect later saves, so the ones
  // used for writing must not appear here.
  EXPECT_FALSE(image.HasOption(wxIMAGE_OPTION_PNG_FILTER));
  EXPECT_FALSE(image.HasOption(wxIMAGE_OPTION_PNG_COMPRESSION_BUFFER_SIZE));
  // Saved again, the untouched image gives the same pixels.
  ASSERT_TRUE(save_png(image, dir_ / "second.png"));
  const DecodedPng first = decode_png(dir_ / "first.png");
  const DecodedPng second = decode_png(dir_ / "second.png");
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_EQ(first.pixels, second.pixels);
  // The counter 9 is cell (1, 0), which bottom-up lands at x = 1, y = 1 − 0 = 1.
  EXPECT_EQ(first.at(1, 1), kFullHit);
  EXPECT_EQ(first.at(0, 0), kClear);
}

}  // namespace
}  // namespace zemlo
