/*
 * Reads loop files, and the output of readelf and addr2line, into values that tests can compare.
 * Malformed input is mostly recorded as a GoogleTest failure at the line concerned while reading
 * goes on, so these functions belong inside a running test.
 */
#include "loop_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "support/run_command.h"

namespace zemlo::testing {

// in_group follows the expected shape: loop_begin opens a group, loop_end lines add exits to it,
// an empty line closes it. Exits must repeat the module and number of their loop_begin, so only
// their addresses are kept. The number stays text, exactly as written.
std::vector<Group> parse_groups(const std::string& text) {
  std::vector<Group> groups;
  std::istringstream lines(text);
  std::string line;
  bool in_group = false;
  while (std::getline(lines, line)) {
    if (line.empty()) {
      EXPECT_TRUE(in_group) << "empty line outside a group";
      in_group = false;
      continue;
    }
    char keyword[16], module[512];
    unsigned long long address;
    char number[32];
    // The widths leave room for the terminating zero: 15 of 16, 511 of 512, 31 of 32. A module
    // path ends at the first quote, so spaces in it are fine.
    EXPECT_EQ(std::sscanf(line.c_str(), "%15s \"%511[^\"]\" 0x%llx %31s", keyword, module, &address,
                          number),
              4)
        << line;
    if (std::string(keyword) == "loop_begin") {
      EXPECT_FALSE(in_group) << line;
      groups.push_back({module, address, {}, number});
      in_group = true;
    } else {
      EXPECT_EQ(std::string(keyword), "loop_end");
      EXPECT_TRUE(in_group) << line;
      EXPECT_EQ(groups.back().module, module);
      EXPECT_EQ(groups.back().number, number);
      groups.back().exits.push_back(address);
    }
  }
  EXPECT_FALSE(in_group) << "last group not closed";
  return groups;
}

uint64_t load_base(const std::string& program) {
  const auto result = run_command({"/usr/bin/readelf", "-lW", program});
  std::istringstream lines(result.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string type, offset, vaddr, paddr, filesz, memsz, flags, align;
    words >> type;
    if (type != "LOAD") continue;
    words >> offset >> vaddr >> paddr >> filesz >> memsz;
    // Flags may be split over several words; the alignment is the last.
    std::string word;
    while (words >> word) align = word;
    const uint64_t alignment = std::stoull(align, nullptr, 16);
    // Rounds the first LOAD segment's address down to its alignment, a power of two: 0x400040 with
    // 0x1000 gives 0x400000.
    return std::stoull(vaddr, nullptr, 16) & ~(alignment - 1);
  }
  ADD_FAILURE() << "no LOAD segment in " << program;
  return 0;
}

std::map<std::string, Latch> parse_latches(const std::string& text) {
  std::map<std::string, Latch> latches;
  std::istringstream lines(text);
  std::string line;
  EXPECT_TRUE(std::getline(lines, line) && line.rfind("#", 0) == 0) << "the first line";
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string number, head, latch, more;
    fields >> number >> head >> latch;
    // The stream is tested before the read of a fourth field, which has to fail for the line to be
    // right.
    EXPECT_TRUE(fields && !(fields >> more) && head.rfind("0x", 0) == 0 &&
                latch.rfind("0x", 0) == 0)
        << line;
    // emplace() keeps the first entry when a number comes twice, and the repeat is reported.
    // substr(2) drops the 0x.
    EXPECT_TRUE(latches
                    .emplace(number, Latch{std::stoull(head.substr(2), nullptr, 16),
                                           std::stoull(latch.substr(2), nullptr, 16)})
                    .second)
        << "loop " << number << " twice";
  }
  return latches;
}

int source_line(const std::string& program, uint64_t address) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(address));
  const auto result = run_command({"/usr/bin/addr2line", "-e", program, hex});
  const size_t colon = result.out.rfind(':');
  if (colon == std::string::npos) return 0;
  return std::atoi(result.out.c_str() + colon + 1);
}

}  // namespace zemlo::testing
