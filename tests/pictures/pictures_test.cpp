// The per-map and combined pictures, decoded with libpng.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "images/hit_map_image.h"
#include "pictures/combined_image.h"
#include "pictures/map_images.h"
#include "support/files.h"
#include "support/png_decoder.h"
#include "support/tree_builder.h"

namespace zemlo {
namespace {

using testing::decode_png;
using testing::make_block;
using testing::make_map;
using testing::Rgba;

constexpr Rgba kTransparent{0, 0, 0, 0};
// Red alone carries the count, scaled so that the largest count in the picture gives 255; a drawn
// cell is opaque even at red 0.
Rgba hit(uint8_t red) { return {red, 0, 127, 255}; }

// gtest makes a new fixture object for each test, so the folder, the name table and the log start
// out empty and tests may reuse block ids.
class Pictures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { init_image_handlers(); }

  void write_maps(const Block& root) {
    write_map_images(in_memory_, root, folder_.path(), names_, log_);
  }
  // A test that passes a small limit reaches the skipping path with a grid of only a few counters.
  void write_combined(const Block& root, uint64_t max_counters = kMaxCombinedCounters) {
    write_combined_images(in_memory_, root, folder_.path(), log_, max_counters);
  }
  testing::DecodedPng picture(const std::string& name) { return decode_png(folder_ / name); }
  bool exists(const std::string& name) { return std::filesystem::exists(folder_ / name); }

  // The trees are built by hand: their maps hold their counters.
  const ResultFile in_memory_;
  testing::TempDir folder_;
  ImageNameTable names_;
  std::ostringstream out_;
  // Has to stay below out_: members are initialised in declaration order, and the log is handed
  // that stream.
  ReportLog log_{out_};
};

TEST_F(Pictures, MapPictureIsTransposedBottomUpOnTransparentBackground) {
  auto root = make_block(17);
  // Cell (i, j) is stored at i × 4 + j and drawn at x = i, y = 3 − j: (0, 1) lands at x 0, y 2,
  // and (2, 3) at x 2, y 0.
  std::vector<uint64_t> cells(16);
  cells[0 * 4 + 1] = 1000;  // cell (0, 1)
  cells[3 * 4 + 0] = 1;     // cell (3, 0)
  cells[2 * 4 + 3] = 500;   // cell (2, 3)
  root->add_map(make_map(4, 8, 0, cells));
  write_maps(*root);

  const auto png = picture("block-17_addr-8.png");
  ASSERT_TRUE(png.ok);
  ASSERT_EQ(png.width, 4u);
  ASSERT_EQ(png.height, 4u);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      Rgba expected = kTransparent;
      if (x == 0 && y == 2) expected = hit(255);
      if (x == 3 && y == 3) expected = hit(0);  // 1 / 1000 × 255 truncates to 0, still drawn
      // 500 / 1000 × 255 is 127.5, truncated to 127.
      if (x == 2 && y == 0) expected = hit(127);
      EXPECT_EQ(png.at(x, y), expected) << x << "," << y;
    }
  }
  EXPECT_EQ(names_.at({17, 8}), "block-17_addr-8.png");
  EXPECT_EQ(out_.str(), "");
  EXPECT_FALSE(log_.any_failure());
}

TEST_F(Pictures, EveryMapOfEveryBlockGetsItsPictureAndName) {
  auto root = make_block(1);
  root->add_map(make_map(2, 1, 0, {1, 0, 0, 0}));
  Block& child = root->add_child(make_block(2));
  child.add_map(make_map(3, 4, 0, {}));  // all zero: fully transparent
  child.add_map(make_map(0, 8));         // side 0: a name but no picture, no failure
  // The largest 64-bit id and 32-bit address size: the file name has to print both in full as
  // unsigned decimals.
  Block& grandchild = child.add_child(make_block(18446744073709551615u));
  grandchild.add_map(make_map(1, 4294967295u, 0, {3}));
  write_maps(*root);

  EXPECT_EQ(names_, (ImageNameTable{{{1, 1}, "block-1_addr-1.png"},
                                    {{2, 4}, "block-2_addr-4.png"},
                                    {{2, 8}, "block-2_addr-8.png"},
                                    {{18446744073709551615u, 4294967295u},
                                     "block-18446744073709551615_addr-4294967295.png"}}));
  const auto empty = picture("block-2_addr-4.png");
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.rgba(), std::vector<Rgba>(9, kTransparent));
  EXPECT_FALSE(exists("block-2_addr-8.png"));
  EXPECT_EQ(picture("block-18446744073709551615_addr-4294967295.png").rgba(),
            std::vector<Rgba>{hit(255)});
  // Four names but three files, since the map of side 0 leaves none.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()),
                          std::filesystem::directory_iterator()),
            3);
  EXPECT_FALSE(log_.any_failure());
}

// Pictures are named by (block id, address size): the block met later in the
// depth-first walk leaves its picture.
TEST_F(Pictures, LaterBlockOfTheSameIdLeavesItsPicture) {
  auto root = make_block(1);
  Block& first = root->add_child(make_block(7));
  first.add_map(make_map(2, 1, 0, {5, 0, 0, 0}));
  // The walk meets the outer block 7, then 8, then this inner 7. Its counter sits in cell (1, 1)
  // instead of (0, 0), so the two pictures can be told apart.
  first.add_child(make_block(8)).add_child(make_block(7)).add_map(make_map(2, 1, 0, {0, 0, 0, 5}));
  root->add_child(make_block(9));
  write_maps(*root);
  const auto png = picture("block-7_addr-1.png");
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.at(1, 0), hit(255));  // cell (1, 1) of the deeper block 7
  // The outer block 7 has its only hit in cell (0, 0), which would be drawn here; transparent
  // shows that its picture was replaced, not merged.
  EXPECT_EQ(png.at(0, 1), kTransparent);
}

TEST_F(Pictures, PicturesThatCannotBeSavedAreReportedAndTheRestWritten) {
  auto root = make_block(3);
  root->add_map(make_map(1, 1, 0, {1}));
  root->add_map(make_map(1, 2, 0, {1}));
  std::filesystem::create_directory(folder_ / "block-3_addr-1.png");  // in the picture's way
  write_maps(*root);
  EXPECT_EQ(out_.str(), "Failed to save picture: " + (folder_ / "block-3_addr-1.png") + "\n");
  EXPECT_TRUE(log_.any_failure());
  EXPECT_TRUE(picture("block-3_addr-2.png").ok);
}

// Two 2 × 2 maps: A (address size 1, scale_shift 0, cells 1 2 3 4) and B
// (address size 2, scale_shift 1, all 10) give the grid 11 13 12 14 10 10 10 10.
std::unique_ptr<Block> two_map_block() {
  // B sets the height: side 2 × the largest address size 2 gives 4 rows. Its scale_shift 1 makes
  // each of its cells cover 2 grid rows, so it adds 10 to all 8 counters, while A reaches only
  // rows 0 and 1.
  auto block = make_block(5);
  block->add_map(make_map(2, 1, 0, {1, 2, 3, 4}));
  block->add_map(make_map(2, 2, 1, {10, 10, 10, 10}));
  return block;
}

TEST_F(Pictures, CombinedGridAddsStretchedMaps) {
  CombinedGrid grid;
  // The block is a temporary that is gone after this statement, so the checks below read only what
  // the grid itself holds.
  ASSERT_EQ(combine_hit_maps(in_memory_, *two_map_block(), kMaxCombinedCounters, grid),
            CombineResult::Done);
  EXPECT_EQ(grid.width, 2u);
  EXPECT_EQ(grid.height, 4u);
  EXPECT_EQ(std::vector<uint64_t>(grid.counters.get(), grid.counters.get() + 8),
            (std::vector<uint64_t>{11, 13, 12, 14, 10, 10, 10, 10}));
}

TEST_F(Pictures, CombinedPictureOfTwoMaps) {
  write_combined(*two_map_block());
  const auto png = picture("block-5_combined.png");
  ASSERT_TRUE(png.ok);
  ASSERT_EQ(png.width, 2u);
  ASSERT_EQ(png.height, 4u);
  // Indexed [x][y]. The largest counter is 14, so 10, 11, 12 and 13 truncate to 182, 200, 218 and
  // 236. Column 0 of the grid is 11 12 10 10 from the bottom up, hence 182 182 218 200 from the
  // top down.
  const uint8_t red[2][4] = {{182, 182, 218, 200}, {182, 182, 255, 236}};  // top row first
  for (uint32_t x = 0; x < 2; ++x) {
    for (uint32_t y = 0; y < 4; ++y) EXPECT_EQ(png.at(x, y), hit(red[x][y])) << x << "," << y;
  }
  EXPECT_EQ(out_.str(), "");
}

// Grids of single-column or overflowing maps, as (map specs) → counters.
TEST_F(Pictures, CombinedGridPositionsFollowTheFlatIndex) {
  struct MapSpec {
    uint32_t side;
    uint32_t addr_size;
    uint8_t scale_shift;
    std::vector<uint64_t> cells;
  };
  struct Case {
    const char* what;
    std::vector<MapSpec> maps;
    uint64_t width, height;
    std::vector<uint64_t> counters;
  };
  // Cell (i, j) is added at i + width × ((j << s) + k) for each k below 1 << s, where s is the low
  // five bits of scale_shift and 31 leaves the map out. In the wrapping case the width is 1: 5
  // goes to index 0, 6 and 7 both go to 1 and make 13, and 8 would go to index 2, past the end,
  // and is dropped.
  const Case cases[] = {
      {"scale_shift 31 adds nothing", {{2, 1, 31, {1, 2, 3, 4}}}, 2, 2, {0, 0, 0, 0}},
      {"scale_shift 63 is 31", {{2, 1, 63, {1, 2, 3, 4}}}, 2, 2, {0, 0, 0, 0}},
      {"scale_shift 32 is 0", {{2, 1, 32, {1, 2, 3, 4}}}, 2, 2, {1, 3, 2, 4}},
      {"scale_shift 33 is 1", {{2, 2, 33, {1, 2, 3, 4}}}, 2, 4, {1, 3, 1, 3, 2, 4, 2, 4}},
      {"wider map wraps into later rows", {{1, 2, 0, {0}}, {2, 1, 0, {5, 6, 7, 8}}}, 1, 2, {5, 13}},
      {"rows beyond the grid are dropped", {{2, 1, 2, {1, 2, 3, 4}}}, 2, 2, {1, 3, 1, 3}},
      {"counters wrap", {{1, 1, 0, {UINT64_MAX}}, {1, 1, 0, {2}}}, 1, 1, {1}},
  };
  for (const Case& c : cases) {
    auto block = make_block(1);
    for (const MapSpec& m : c.maps)
      block->add_map(make_map(m.side, m.addr_size, m.scale_shift, m.cells));
    CombinedGrid grid;
    ASSERT_EQ(combine_hit_maps(in_memory_, *block, kMaxCombinedCounters, grid), CombineResult::Done)
        << c.what;
    EXPECT_EQ(grid.width, c.width) << c.what;
    EXPECT_EQ(grid.height, c.height) << c.what;
    EXPECT_EQ(std::vector<uint64_t>(grid.counters.get(), grid.counters.get() + grid.size()),
              c.counters)
        << c.what;
  }
}

// The picture adds up its grid a band of rows at a time: across many bands,
// with maps that stretch over band edges and a wider map whose columns wrap
// into later rows, it shows exactly the whole grid.
TEST_F(Pictures, CombinedPictureOfManyBandsShowsTheWholeGrid) {
  auto block = make_block(9);
  uint64_t seed = 7;
  // A linear congruential generator with a fixed seed, so each run sees the same cells; the shift
  // keeps the top 10 bits of the state, values 0 to 1023.
  auto next = [&] { return (seed = seed * 6364136223846793005u + 1442695040888963407u) >> 54; };
  const struct {
    uint32_t side, addr_size;
    uint8_t scale_shift;
  } maps[] = {{128, 1, 0}, {128, 2, 1}, {131, 4, 2}, {128, 8, 3}, {128, 3, 5}};
  // The grid is 128 wide and 128 × 8 = 1024 high, 8 being the largest address size. The map of
  // side 131 has 3 columns too many, which wrap into the next row, and scale_shift 5 would stretch
  // 128 rows to 4096, of which 1024 fit.
  for (const auto& m : maps) {
    std::vector<uint64_t> cells(size_t{m.side} * m.side);
    for (auto& cell : cells) cell = next() % 4 == 0 ? next() : 0;
    block->add_map(make_map(m.side, m.addr_size, m.scale_shift, cells));
  }
  CombinedGrid grid;
  ASSERT_EQ(combine_hit_maps(in_memory_, *block, kMaxCombinedCounters, grid), CombineResult::Done);
  ASSERT_EQ(grid.width, 128u);
  ASSERT_EQ(grid.height, 1024u);
  write_combined(*block);
  const auto png = picture("block-9_combined.png");
  ASSERT_TRUE(png.ok);
  ASSERT_EQ(png.width, 128u);
  ASSERT_EQ(png.height, 1024u);
  const uint64_t* counters = grid.counters.get();
  const uint64_t max = *std::max_element(counters, counters + grid.size());
  size_t hits = 0;
  for (uint32_t y = 0; y < 1024; ++y) {
    for (uint32_t x = 0; x < 128; ++x) {
      // Grid row 0 is the bottom of the picture, so image row y shows grid row 1023 − y.
      const uint64_t value = counters[x + 128 * (1023 - y)];
      // The counter decides what is transparent, not the colour: a small nonzero count can have
      // red 0 and still be drawn.
      const Rgb colour = value ? hit_colour(value, max) : Rgb{};
      const Rgba expected = value ? Rgba{colour.red, 0, 127, 255} : kTransparent;
      hits += value != 0;
      ASSERT_EQ(png.at(x, y), expected) << x << "," << y;
    }
  }
  // Without this, an all-zero grid and an empty picture would agree and the comparison would show
  // nothing.
  EXPECT_GT(hits, 1000u);
}

TEST_F(Pictures, ScaleShift32DrawsLikeScaleShift0And31LeavesTheMapOut) {
  auto zero = make_block(1);
  zero->add_map(make_map(3, 1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8}));
  auto thirty_two = make_block(2);
  thirty_two->add_map(make_map(3, 1, 32, {0, 1, 2, 3, 4, 5, 6, 7, 8}));
  auto thirty_one = make_block(3);
  thirty_one->add_map(make_map(3, 1, 31, {0, 1, 2, 3, 4, 5, 6, 7, 8}));
  write_combined(*zero);
  write_combined(*thirty_two);
  write_combined(*thirty_one);
  const auto png0 = picture("block-1_combined.png");
  ASSERT_TRUE(png0.ok);
  EXPECT_EQ(png0.at(2, 0), hit(255));
  EXPECT_EQ(picture("block-2_combined.png").rgba(), png0.rgba());
  // Leaving out the only map does not leave out the picture: its size still comes from that map,
  // and all 9 pixels are transparent.
  const auto png31 = picture("block-3_combined.png");
  ASSERT_TRUE(png31.ok);
  EXPECT_EQ(png31.rgba(), std::vector<Rgba>(9, kTransparent));
}

TEST_F(Pictures, CombinedPictureOfOneMapEqualsItsMapPicture) {
  auto root = make_block(4);
  // Address size 1 and scale_shift 0 give a 5 × 5 grid with one counter per cell, so both writers
  // must reach the same pixels. Only 21 of the 25 cells are listed; the rest are zero.
  root->add_map(
      make_map(5, 1, 0, {0, 1, 0, 9, 0, 2, 0, 0, 0, 7, 0, 0, 300, 0, 0, 1, 0, 0, 0, 0, 4}));
  write_maps(*root);
  write_combined(*root);
  const auto map_png = picture("block-4_addr-1.png");
  ASSERT_TRUE(map_png.ok);
  EXPECT_EQ(picture("block-4_combined.png").rgba(), map_png.rgba());
}

TEST_F(Pictures, CombinedPicturesOnlyForBlocksWithPixels) {
  auto root = make_block(1);                               // no maps: no picture
  root->add_child(make_block(2)).add_map(make_map(0, 4));  // W = 0: no pixels
  root->add_child(make_block(3)).add_map(make_map(2, 0));  // G = 0: no pixels
  root->add_child(make_block(4)).add_map(make_map(2, 1));  // all zero: transparent
  write_combined(*root);
  EXPECT_FALSE(exists("block-1_combined.png"));
  EXPECT_FALSE(exists("block-2_combined.png"));
  EXPECT_FALSE(exists("block-3_combined.png"));
  EXPECT_EQ(picture("block-4_combined.png").rgba(), std::vector<Rgba>(4, kTransparent));
  EXPECT_EQ(out_.str(), "");
  EXPECT_FALSE(log_.any_failure());
}

TEST_F(Pictures, OversizedCombinedPictureIsSkippedWithAWarning) {
  auto root = make_block(1);
  root->add_map(make_map(1, 1, 0, {1}));
  Block& wide = root->add_child(make_block(6));
  wide.add_map(make_map(2, 2, 0, {1, 1, 1, 1}));  // 2 × 4 = 8 counters
  root->add_child(make_block(7)).add_map(make_map(1, 1, 0, {1}));
  // The 8 counters of block 6 are one over the limit; blocks 1 and 7, before and after it in the
  // walk, need 1 each and must still get their pictures.
  write_combined(*root, 7);
  EXPECT_EQ(out_.str(),
            "Skipped the combined picture of block 6: it would have more than 7 pixels\n");
  EXPECT_FALSE(log_.any_failure());
  EXPECT_FALSE(exists("block-6_combined.png"));
  EXPECT_TRUE(exists("block-1_combined.png"));
  EXPECT_TRUE(exists("block-7_combined.png"));
}

TEST_F(Pictures, GridsBeyondTheDefaultLimitAreNotAllocated) {
  struct Case {
    uint32_t side;
    uint32_t addr_size;
  };
  // 128 × 128 × 65535 is the largest a result file can ask for with a
  // 128-cell map; 2 × 2 × (2^32 − 1) only a hand-built map.
  for (const Case& c : {Case{128, 65535}, Case{2, UINT32_MAX}, Case{64, 65537}}) {
    auto block = make_block(1);
    // The limit is 2^28 counters. 64 × 64 × 65537 is over it by just 4096, while 4 × (2^32 − 1)
    // does not fit 32 bits, so the product has to be formed in 64.
    block->add_map(make_map(c.side, c.addr_size, 0, {1}));
    CombinedGrid grid;
    EXPECT_EQ(combine_hit_maps(in_memory_, *block, kMaxCombinedCounters, grid),
              CombineResult::TooLarge)
        << c.side << " " << c.addr_size;
    // A refused grid must not have allocated its counters.
    EXPECT_EQ(grid.counters, nullptr);
  }
  auto at_limit = make_block(1);
  at_limit->add_map(make_map(64, 65536, 0, {1}));
  CombinedGrid grid;
  // Exactly at the limit is still allowed; at 8 bytes a counter this grid takes 2 GiB.
  EXPECT_EQ(combine_hit_maps(in_memory_, *at_limit, kMaxCombinedCounters, grid),
            CombineResult::Done);
  EXPECT_EQ(grid.size(), kMaxCombinedCounters);
}

}  // namespace
}  // namespace zemlo
