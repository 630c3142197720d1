#include "resultfile/block_data.h"

#include <gtest/gtest.h>

#include <string>

#include "resultwriter/result_writer.h"

namespace zemlorw1 {
namespace {

using zemlo::tools::BlockSpec;
using zemlo::tools::encode_block;
using zemlo::tools::MapSpec;

// A decoded record that is always cleared, whatever the test does.
struct Decoded {
  Decoded() { init_block_data(&record, nullptr, nullptr); }
  ~Decoded() { clear_block_data(&record); }
  int decode(const std::string& bytes, uint32_t* length = nullptr) {
    uint32_t available = static_cast<uint32_t>(bytes.size());
    const int result =
        decode_block_data(&record, reinterpret_cast<const uint8_t*>(bytes.data()), &available);
    if (length) *length = available;
    return result;
  }
  block_data_t record;
};

TEST(BlockDataTest, SmallestRecordDecodes) {
  BlockSpec block;
  block.id = 7;
  block.parent_id = 3;
  block.type = 1;
  const std::string bytes = encode_block(block);
  ASSERT_EQ(bytes.size(), 30u);
  Decoded d;
  uint32_t consumed = 0;
  ASSERT_EQ(d.decode(bytes, &consumed), decode_ok);
  EXPECT_EQ(consumed, 30u);
  EXPECT_EQ(block_id(d.record), 7u);
  EXPECT_EQ(block_parent_id(d.record), 3u);
  EXPECT_EQ(block_type(d.record), 1);
  EXPECT_STREQ(block_name(d.record), "");
  EXPECT_EQ(block_entry_count(d.record), 0);
  EXPECT_EQ(block_map_count(d.record), 0);
}

TEST(BlockDataTest, FullRecordDecodesEveryField) {
  BlockSpec block;
  block.id = 0xfffffffe;
  block.type = 7;  // carried as it is
  block.name = "s main";
  block.instances = 1ull << 40;
  block.instructions = ~0ull;
  block.callstack = {{0x401000, 5}, {~0ull, 0xffffffff}};
  block.maps.push_back(MapSpec{2, 8, 3, {1, 2, 3, 4}, {9, 8}, {7, 6}});
  block.maps.push_back(MapSpec{0, 64, 6, {}, {}, {}});
  Decoded d;
  ASSERT_EQ(d.decode(encode_block(block) + "trailing bytes"), decode_ok);
  EXPECT_EQ(block_id(d.record), 0xfffffffeu);
  EXPECT_EQ(block_type(d.record), 7);
  EXPECT_STREQ(block_name(d.record), "s main");
  EXPECT_EQ(block_instances(d.record), 1ull << 40);
  EXPECT_EQ(block_instructions(d.record), ~0ull);
  ASSERT_EQ(block_entry_count(d.record), 2);
  EXPECT_EQ(block_entries(d.record)[1].value64, ~0ull);
  EXPECT_EQ(block_entries(d.record)[1].value32, 0xffffffffu);
  ASSERT_EQ(block_map_count(d.record), 2);
  const map_data_t& map = *block_maps(d.record)[0];
  EXPECT_EQ(map_side(map), 2);
  EXPECT_EQ(map_addr_size(map), 8);
  EXPECT_EQ(map_scale_shift(map), 3);
  EXPECT_EQ(map_cells(map)[2], 3u);  // cell (1, 0)
  EXPECT_EQ(map_edge_list_1(map)[0], 9u);
  EXPECT_EQ(map_edge_list_2(map)[1], 6u);
  EXPECT_EQ(map_side(*block_maps(d.record)[1]), 0);
}

TEST(BlockDataTest, ReportsTheLengthConsumed) {
  BlockSpec block;
  block.maps.push_back(MapSpec{2, 1, 0, {}, {}, {}});
  const std::string bytes = encode_block(block);
  EXPECT_EQ(bytes.size(), 99u);
  Decoded d;
  uint32_t consumed = 0;
  ASSERT_EQ(d.decode(bytes + std::string(50, 'x'), &consumed), decode_ok);
  EXPECT_EQ(consumed, 99u);
}

TEST(BlockDataTest, MostMapsARecordCanHold) {
  BlockSpec block;
  block.maps.assign(255, MapSpec{1, 4, 0, {5}, {}, {}});
  Decoded d;
  ASSERT_EQ(d.decode(encode_block(block)), decode_ok);
  EXPECT_EQ(block_map_count(d.record), 255);
  EXPECT_EQ(map_cells(*block_maps(d.record)[254])[0], 5u);
}

// Every prefix of a valid record is too short for what it announces.
TEST(BlockDataTest, EveryTruncationIsRefused) {
  BlockSpec block;
  block.name = "name";
  block.callstack = {{1, 2}};
  block.maps.push_back(MapSpec{3, 8, 0, {}, {}, {}});
  block.maps.push_back(MapSpec{1, 16, 0, {}, {}, {}});
  const std::string bytes = encode_block(block);
  for (size_t size = 0; size < bytes.size(); ++size) {
    Decoded d;
    EXPECT_EQ(d.decode(bytes.substr(0, size)), decode_truncated) << "size " << size;
  }
}

TEST(BlockDataTest, MissingInputIsRefused) {
  block_data_t record;
  init_block_data(&record, nullptr, nullptr);
  uint32_t length = 100;
  const uint8_t byte = 0;
  EXPECT_EQ(decode_block_data(&record, nullptr, &length), decode_truncated);
  EXPECT_EQ(decode_block_data(&record, &byte, nullptr), decode_truncated);
  map_data_t map;
  init_map_data(&map);
  EXPECT_EQ(decode_map_data(&map, nullptr, &length), decode_truncated);
  clear_block_data(&record);
}

TEST(BlockDataTest, HugeMapSideIsRefusedWithoutAllocating) {
  // A map claiming side 65535 needs 34 GB; the record holds a few bytes.
  std::string bytes = encode_block(BlockSpec{});
  bytes.back() = 1;  // one map
  bytes += std::string("\xff\xff\x08\x00\x00", 5) + std::string(64, '\0');
  static size_t largest_request = 0;
  auto alloc = [](size_t size) -> void* {
    largest_request = std::max(largest_request, size);
    return malloc(size);
  };
  block_data_t record;
  init_block_data(&record, alloc, free);
  uint32_t length = static_cast<uint32_t>(bytes.size());
  EXPECT_EQ(decode_block_data(&record, reinterpret_cast<const uint8_t*>(bytes.data()), &length),
            decode_truncated);
  EXPECT_LT(largest_request, 1024u);
  clear_block_data(&record);
}

TEST(BlockDataTest, DecodingAgainReplacesThePreviousContent) {
  BlockSpec first;
  first.name = "first";
  first.maps.assign(3, MapSpec{2, 1, 0, {}, {}, {}});
  BlockSpec second;
  second.name = "2";
  second.maps.assign(1, MapSpec{1, 9, 0, {4}, {}, {}});
  Decoded d;
  ASSERT_EQ(d.decode(encode_block(first)), decode_ok);
  ASSERT_EQ(d.decode(encode_block(second)), decode_ok);
  EXPECT_STREQ(block_name(d.record), "2");
  ASSERT_EQ(block_map_count(d.record), 1);
  EXPECT_EQ(map_addr_size(*block_maps(d.record)[0]), 9);
}

TEST(BlockDataTest, ClearLeavesAnEmptyRecord) {
  BlockSpec block;
  block.id = 4;
  block.parent_id = 2;
  block.name = "x";
  block.maps.assign(2, MapSpec{1, 1, 0, {}, {}, {}});
  Decoded d;
  ASSERT_EQ(d.decode(encode_block(block)), decode_ok);
  clear_block_data(&d.record);
  EXPECT_EQ(block_name(d.record), nullptr);
  EXPECT_EQ(block_maps(d.record), nullptr);
  EXPECT_EQ(block_map_count(d.record), 0);
  EXPECT_EQ(block_id(d.record), 0u);
  EXPECT_EQ(block_parent_id(d.record), 0u);
}

}  // namespace
}  // namespace zemlorw1
