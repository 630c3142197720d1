#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "images/plothmap.h"
#include "test_support.h"

namespace zemlo {
namespace {

using testing::make_map;

// Adds a child with `id` under `parent`; each listed address size becomes one
// hit map, in order.
Block& add_block(Block& parent, uint64_t id, std::initializer_list<uint32_t> addr_sizes = {}) {
  auto block = std::make_unique<Block>();
  block->set_id(id);
  for (uint32_t addr_size : addr_sizes) block->add_map(make_map(1, {1}, addr_size));
  return parent.add_child(std::move(block));
}

TEST(FindHitMapTest, RootIdIsNeverCompared) {
  Block root;
  root.set_id(1);
  root.add_map(make_map(1, {1}, 8));
  EXPECT_EQ(find_hit_map(root, 1, 8), nullptr);

  const Block& child = add_block(root, 1, {8});
  EXPECT_EQ(find_hit_map(root, 1, 8), child.maps()[0].get());
}

TEST(FindHitMapTest, FirstMapOfTheSizeInTheFirstBlockDepthFirst) {
  Block root;
  Block& parent = add_block(root, 2, {8});
  const Block& deep = add_block(add_block(parent, 3), 1, {4, 8, 8});
  add_block(root, 1, {8});  // later in the walk than the deep one
  EXPECT_EQ(find_hit_map(root, 1, 8), deep.maps()[1].get());
  EXPECT_EQ(find_hit_map(root, 2, 8), parent.maps()[0].get());
  EXPECT_EQ(find_hit_map(root, 1, 16), nullptr);
  EXPECT_EQ(find_hit_map(root, 4, 8), nullptr);
}

TEST(FindHitMapTest, BlockWithTheIdButNotTheSizeEndsTheSearchAmongItsSiblings) {
  Block root;
  Block& parent = add_block(root, 9);
  add_block(parent, 1, {4});  // has the id, not the size
  add_block(parent, 1, {8});  // skipped: a sibling after it
  Block& other = add_block(parent, 5);
  add_block(other, 1, {8});  // skipped too: below a later sibling
  EXPECT_EQ(find_hit_map(root, 1, 8), nullptr);

  // The walk goes on after the parent, so a later block elsewhere is found.
  Block& uncle = add_block(root, 6);
  const Block& found = add_block(uncle, 1, {8});
  EXPECT_EQ(find_hit_map(root, 1, 8), found.maps()[0].get());
}

TEST(FindHitMapTest, ChildrenOfTheBlockWithTheIdAreNotSearched) {
  Block root;
  Block& block = add_block(root, 1, {4});
  add_block(block, 1, {8});
  EXPECT_EQ(find_hit_map(root, 1, 8), nullptr);
  // The first child of the root with the id decides: status "not found".
  add_block(root, 1, {8});
  EXPECT_EQ(find_hit_map(root, 1, 8), nullptr);
}

TEST(FindHitMapTest, AddressSizeIsComparedBitForBit) {
  Block root;
  const Block& block = add_block(root, 1, {0xFFFFFFFFu, 0x80000000u});
  EXPECT_EQ(find_hit_map(root, 1, -1), block.maps()[0].get());
  EXPECT_EQ(find_hit_map(root, 1, INT32_MIN), block.maps()[1].get());
  EXPECT_EQ(find_hit_map(root, 1, 1), nullptr);
}

TEST(FindHitMapTest, BlockIdIsComparedAsSixtyFourBits) {
  Block root;
  add_block(root, 0x100000001ull, {8});
  EXPECT_EQ(find_hit_map(root, 1, 8), nullptr);
  EXPECT_NE(find_hit_map(root, 0x100000001ull, 8), nullptr);
}

TEST(FindHitMapTest, MillionLevelChainDoesNotExhaustTheStack) {
  constexpr int kDepth = 1'000'000;
  Block root;
  Block* tip = &root;
  for (int level = 0; level < kDepth; ++level) tip = &add_block(*tip, 2);
  const Block& bottom = add_block(*tip, 1, {8});
  EXPECT_EQ(find_hit_map(root, 1, 8), bottom.maps()[0].get());
  EXPECT_EQ(find_hit_map(root, 3, 8), nullptr);
}

}  // namespace
}  // namespace zemlo
