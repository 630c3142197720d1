// A read position over a span of untrusted bytes. Every read checks that the
// bytes are there and fails instead of reading past the end; a failed read
// leaves the position where it was. The decoders read records only through it,
// so no offset into a record is derived by hand.
#pragma once

#include <cstdint>

#include "resultfile/byte_order.h"

namespace zemlorw1 {

class byte_cursor_t {
 public:
  byte_cursor_t(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}

  uint64_t consumed() const { return position_; }
  uint64_t remaining() const { return size_ - position_; }
  const uint8_t* position() const { return data_ + position_; }

  // Moves past the next `count` bytes; *bytes (when given) points at them.
  bool take(uint64_t count, const uint8_t** bytes = nullptr) {
    if (count > remaining()) return false;
    if (bytes) *bytes = position();
    position_ += count;
    return true;
  }

  bool u8(uint8_t* value) { return read(value); }
  bool u16(uint16_t* value) { return read(value); }
  bool u32(uint32_t* value) { return read(value); }
  bool u64(uint64_t* value) { return read(value); }

 private:
  template <class T>
  bool read(T* value) {
    const uint8_t* bytes;
    if (!take(sizeof(T), &bytes)) return false;
    *value = load_le<T>(bytes);
    return true;
  }

  const uint8_t* data_;
  uint64_t size_;
  uint64_t position_ = 0;
};

}  // namespace zemlorw1
