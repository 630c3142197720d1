// Little-endian loads from byte buffers that may be unaligned.
#pragma once

#include <cstdint>
#include <cstring>

namespace zemlorw1 {

template <class T>
inline T load_le(const uint8_t* bytes) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "result files are little endian");
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace zemlorw1
