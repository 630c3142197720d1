// What the scan tests share: loop definitions files read back, and where a
// program's addresses lie (its load base, the source line of an address).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zemlo::testing {

// One group of a loop definitions file.
struct Group {
  std::string module;
  uint64_t head = 0;
  std::vector<uint64_t> exits;
  std::string number;
};

// Parses a loop definitions file; fails the test on a malformed line.
std::vector<Group> parse_groups(const std::string& text);

// A `.latches` file beside a loop definitions file: loop number (as the
// loop file writes it) -> {begin address, latch address}. Fails the test on
// a malformed line.
struct Latch {
  uint64_t head = 0;
  uint64_t latch = 0;
};
std::map<std::string, Latch> parse_latches(const std::string& text);

// The link-time address of the module's first byte: scan writes addresses
// relative to it.
uint64_t load_base(const std::string& program);

// The source line addr2line gives for a link-time address, 0 for none.
int source_line(const std::string& program, uint64_t address);

}  // namespace zemlo::testing
