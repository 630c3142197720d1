// Appending counters as decimal text, for the reports that write large trees:
// std::to_chars into the output string, with no stream or locale in between.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace zemlo {

inline void append_decimal(std::string& out, uint64_t value) {
  char digits[20];  // 2^64 - 1 has 20 digits
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace zemlo
