// Counters as decimal text: appended for the reports that write large trees
// (std::to_chars into the output string, with no stream or locale in
// between), and grouped for the lines that explain something to a reader.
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

// 4123 as "4,123".
inline std::string with_thousands(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (size_t at = 0; at < digits.size(); ++at) {
    if (at > 0 && (digits.size() - at) % 3 == 0) grouped += ',';
    grouped += digits[at];
  }
  return grouped;
}

// "1 block", "4,123 blocks".
inline std::string counted(uint64_t count, const char* one, const char* many) {
  return with_thousands(count) + " " + (count == 1 ? one : many);
}

}  // namespace zemlo
