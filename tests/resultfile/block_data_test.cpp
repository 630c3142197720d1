/*
 * Checks the decoder of block records by encoding a BlockSpec to bytes, decoding them and
 * comparing what the accessors return. Most tests go through Decoded, which pairs the
 * initialisation a record needs before its first decode with the clearing that releases its
 * content. Other tests hand the decoder cut, absent or exaggerated input and expect
 * decode_truncated. The last one decodes the same bytes by copy and inside the caller's own buffer
 * and requires equal records.
 */
#include "resultfile/block_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "resultwriter/result_writer.h"

namespace zemlorw1 {
namespace {

using zemlo::tools::BlockSpec;
using zemlo::tools::encode_block;
using zemlo::tools::MapSpec;

// A decoded record that is always cleared, whatever the test does.
struct Decoded {
  // Decoding releases whatever the record held before, so it has to start from a defined empty
  // state. The null pair leaves allocation to the default functions.
  Decoded() { init_block_data(&record, nullptr, nullptr); }
  ~Decoded() { clear_block_data(&record); }
  // The length works both ways: it goes in as the bytes available and comes back as the bytes
  // consumed. A 99-byte record with 50 bytes behind it goes in as 149 and returns 99.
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
  // 30 bytes is a record with an empty name, no call stack entries and no maps; each of those adds
  // to it.
  ASSERT_EQ(bytes.size(), 30u);
  Decoded d;
  uint32_t consumed = 0;
  ASSERT_EQ(d.decode(bytes, &consumed), decode_ok);
  EXPECT_EQ(consumed, 30u);
  EXPECT_EQ(block_id(d.record), 7u);
  EXPECT_EQ(block_parent_id(d.record), 3u);
  EXPECT_EQ(block_type(d.record), 1);
  // A decoded empty name is an empty string; a null name is what a cleared record has.
  EXPECT_STREQ(block_name(d.record), "");
  EXPECT_EQ(block_entry_count(d.record), 0);
  EXPECT_EQ(block_map_count(d.record), 0);
}

TEST(BlockDataTest, FullRecordDecodesEveryField) {
  BlockSpec block;
  // The large values here and below would come back changed if a field were cut short: 1 << 40
  // becomes 0 in 32 bits.
  block.id = 0xfffffffe;
  block.type = 7;  // carried as it is
  block.name = "s main";
  block.instances = 1ull << 40;
  block.instructions = ~0ull;
  block.callstack = {{0x401000, 5}, {~0ull, 0xffffffff}};
  // The order is side, address size, scale shift, cells row by row, then the two edge lists. Side
  // 2 needs 2 * 2 cells and 2 counters in each list, and cell (1, 0) is at index 1 * 2 + 0 = 2.
  block.maps.push_back(MapSpec{2, 8, 3, {1, 2, 3, 4}, {9, 8}, {7, 6}});
  // A map of side 0 has no counters but still keeps its place in the list.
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
  // 30 bytes for the bare record, 5 for the map's header, and 8 for each of its 4 cells and 2 + 2
  // edge counters: 30 + 5 + 64 = 99.
  EXPECT_EQ(bytes.size(), 99u);
  Decoded d;
  uint32_t consumed = 0;
  ASSERT_EQ(d.decode(bytes + std::string(50, 'x'), &consumed), decode_ok);
  EXPECT_EQ(consumed, 99u);
}

TEST(BlockDataTest, MostMapsARecordCanHold) {
  BlockSpec block;
  // The map count is a single byte, so 255 is its largest value.
  block.maps.assign(255, MapSpec{1, 4, 0, {5}, {}, {}});
  Decoded d;
  ASSERT_EQ(d.decode(encode_block(block)), decode_ok);
  EXPECT_EQ(block_map_count(d.record), 255);
  EXPECT_EQ(map_cells(*block_maps(d.record)[254])[0], 5u);
}

// Every prefix of a valid record is too short for what it announces.
TEST(BlockDataTest, EveryTruncationIsRefused) {
  // A name, an entry and two maps let the cut fall inside each part as well as between parts. The
  // loop stops one byte short of the full size, which would decode.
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
  // The length promises 100 bytes, but a null pointer counts as having none.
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
  // The map count is the last byte of a record without maps, so changing it announces a map that
  // the encoder never wrote.
  bytes.back() = 1;  // one map
  // Side 65535, address size 8, shift 0, low byte first. The side calls for 8 * (65535 * 65535 + 2
  // * 65535) = 34359738360 bytes of counters, and 64 follow. The explicit length keeps the zero
  // bytes in the string.
  bytes += std::string("\xff\xff\x08\x00\x00", 5) + std::string(64, '\0');
  // Static, so that the lambda needs no capture and can convert to a plain function pointer.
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
  // The result code alone would not show whether memory was requested before the size was compared
  // with the bytes left.
  EXPECT_LT(largest_request, 1024u);
  clear_block_data(&record);
}

TEST(BlockDataTest, DecodingAgainReplacesThePreviousContent) {
  BlockSpec first;
  first.name = "first";
  // The first record has the longer name and more maps, so anything left over from it would show
  // in the second.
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
  // The destructor of Decoded clears the record once more, so clearing twice has to be harmless.
  clear_block_data(&d.record);
  EXPECT_EQ(block_name(d.record), nullptr);
  EXPECT_EQ(block_maps(d.record), nullptr);
  EXPECT_EQ(block_map_count(d.record), 0);
  EXPECT_EQ(block_id(d.record), 0u);
  EXPECT_EQ(block_parent_id(d.record), 0u);
}

}  // namespace
}  // namespace zemlorw1

namespace zemlorw1 {
namespace {

// Decoding in place gives the same record as decoding a copy, whatever the
// alignment of the counters in the buffer, and the maps borrow 8-byte aligned
// counters from the buffer instead of owning copies.
TEST(BlockDataTest, InPlaceDecodingEqualsCopyingAtEveryAlignment) {
  // Each extra name byte moves everything behind the name by one, so lengths 0 to 7 put the
  // counters at each offset modulo 8.
  for (size_t name_length = 0; name_length < 9; ++name_length) {
    BlockSpec block;
    block.id = 9;
    block.name = std::string(name_length, 'n');
    block.callstack = {{1, 2}};
    // Each map's 5-byte header shifts the next map's alignment too. Side 3 gives cells 3, 1003 up
    // to 8003, with sum 36027 and maximum 8003.
    for (uint16_t side : {3, 0, 2, 1}) {
      MapSpec map{side, static_cast<uint16_t>(side + 1), 2, {}, {}, {}};
      for (size_t i = 0; i < size_t{side} * side; ++i) map.cells.push_back(i * 1000 + side);
      for (size_t i = 0; i < side; ++i) {
        map.edge_list_1.push_back(100 + i);
        map.edge_list_2.push_back(200 + i);
      }
      block.maps.push_back(map);
    }
    const std::string bytes = encode_block(block);
    Decoded copied;
    ASSERT_EQ(copied.decode(bytes), decode_ok);

    // Decoding in place needs a writable buffer, and it must outlive the record, whose maps point
    // into it. Dividing by 8 and adding one leaves room for a size that is no multiple of 8.
    std::vector<uint64_t> storage(bytes.size() / 8 + 1);  // 8-byte aligned
    auto* buffer = reinterpret_cast<uint8_t*>(storage.data());
    std::memcpy(buffer, bytes.data(), bytes.size());
    block_data_t in_place;
    init_block_data(&in_place, nullptr, nullptr);
    uint32_t length = static_cast<uint32_t>(bytes.size());
    ASSERT_EQ(decode_block_data_in_place(&in_place, buffer, &length), decode_ok);
    EXPECT_EQ(length, bytes.size());
    EXPECT_STREQ(block_name(in_place), block_name(copied.record));
    EXPECT_EQ(block_entries(in_place)[0].value32, 2u);
    ASSERT_EQ(block_map_count(in_place), 4);
    for (unsigned m = 0; m < 4; ++m) {
      const map_data_t& got = *block_maps(in_place)[m];
      const map_data_t& want = *block_maps(copied.record)[m];
      const size_t side = map_side(want);
      ASSERT_EQ(map_side(got), side);
      EXPECT_EQ(map_addr_size(got), map_addr_size(want));
      // Zero marks the cells as the buffer's, so clearing the record must not free them.
      EXPECT_EQ(got.cells_owned, 0);
      if (side == 0) continue;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(map_cells(got)) % 8, 0u) << name_length;
      EXPECT_GE(reinterpret_cast<const uint8_t*>(map_cells(got)), buffer);
      EXPECT_LT(reinterpret_cast<const uint8_t*>(map_cells(got)), buffer + bytes.size());
      EXPECT_TRUE(std::equal(map_cells(got), map_cells(got) + side * side, map_cells(want)))
          << name_length << " map " << m;
      uint64_t sum = 0, max = 0;
      for (size_t i = 0; i < side * side; ++i) {
        sum += map_cells(want)[i];
        max = std::max(max, map_cells(want)[i]);
      }
      // The sum and maximum kept with the map cover its cells only, not its edge lists.
      EXPECT_EQ(got.cells_summed, 1);
      EXPECT_EQ(got.cells_sum, sum);
      EXPECT_EQ(got.cells_max, max);
      EXPECT_TRUE(
          std::equal(map_edge_list_1(got), map_edge_list_1(got) + side, map_edge_list_1(want)));
      EXPECT_TRUE(
          std::equal(map_edge_list_2(got), map_edge_list_2(got) + side, map_edge_list_2(want)));
    }
    clear_block_data(&in_place);
  }
}

}  // namespace
}  // namespace zemlorw1
