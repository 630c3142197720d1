#include "resultfile/byte_cursor.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zemlorw1 {
namespace {

TEST(ByteCursorTest, ReadsLittleEndianValuesInOrder) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                           0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11};
  byte_cursor_t in(bytes, sizeof bytes);
  uint8_t a;
  uint16_t b;
  uint32_t c;
  uint64_t d;
  ASSERT_TRUE(in.u8(&a) && in.u16(&b) && in.u32(&c) && in.u64(&d));
  EXPECT_EQ(a, 0x01);
  EXPECT_EQ(b, 0x0302);
  EXPECT_EQ(c, 0x07060504u);
  EXPECT_EQ(d, 0x0f0e0d0c0b0a0908u);
  EXPECT_EQ(in.consumed(), 15u);
  EXPECT_EQ(in.remaining(), 2u);
}

// A read that does not fit fails and leaves the position where it was, so
// the bytes that are there can still be read.
TEST(ByteCursorTest, ReadsPastTheEndFailAndMoveNothing) {
  const uint8_t bytes[] = {1, 2, 3};
  byte_cursor_t in(bytes, sizeof bytes);
  uint32_t wide;
  EXPECT_FALSE(in.u32(&wide));
  EXPECT_FALSE(in.take(4));
  // A count near 2^64 must not wrap around the bounds check.
  EXPECT_FALSE(in.take(UINT64_MAX));
  EXPECT_EQ(in.consumed(), 0u);
  const uint8_t* taken = nullptr;
  ASSERT_TRUE(in.take(3, &taken));
  EXPECT_EQ(taken, bytes);
  uint8_t byte;
  EXPECT_FALSE(in.u8(&byte));
  EXPECT_TRUE(in.take(0));
  EXPECT_EQ(in.remaining(), 0u);
}

}  // namespace
}  // namespace zemlorw1
