// The scan command on C programs built by GCC and Clang at the flags users
// build with, x86-64 and i386, position-independent or not. The loops found
// are checked against what the source says: its comments mark each function
// and the first and last line of each loop, and addr2line maps addresses back
// to lines through the programs' debug information.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_command.h"

namespace zemlo {
namespace {

using testing::read_file;
using testing::run_command;
using testing::TempDir;

struct MarkedLoop {
  int first_line = 0;
  int last_line = 0;
};

// The loops of each function of the source, in source order (outer loops
// before the loops inside them).
std::map<std::string, std::vector<MarkedLoop>> marked_loops(const std::string& source) {
  std::map<std::string, std::vector<MarkedLoop>> loops;
  std::istringstream lines(read_file(source));
  std::string line, function;
  std::vector<size_t> open;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (line.rfind("// FUNCTION ", 0) == 0) {
      function = line.substr(12);
      loops[function];
    }
    if (line.find("// LOOP-BEGIN") != std::string::npos) {
      open.push_back(loops[function].size());
      loops[function].push_back({number, 0});
    }
    if (line.find("// LOOP-END") != std::string::npos) {
      loops[function][open.back()].last_line = number;
      open.pop_back();
    }
  }
  return loops;
}

struct Group {
  std::string module;
  uint64_t head = 0;
  std::vector<uint64_t> exits;
  std::string number;
};

// Parses a loop definitions file; fails the test on a malformed line.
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

// The link-time address of the module's first byte: scan writes addresses
// relative to it.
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
    return std::stoull(vaddr, nullptr, 16) & ~(alignment - 1);
  }
  ADD_FAILURE() << "no LOAD segment in " << program;
  return 0;
}

int source_line(const std::string& program, uint64_t address) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(address));
  const auto result = run_command({"/usr/bin/addr2line", "-e", program, hex});
  const size_t colon = result.out.rfind(':');
  if (colon == std::string::npos) return 0;
  return std::atoi(result.out.c_str() + colon + 1);
}

class ScanLoops : public ::testing::TestWithParam<std::string> {};

TEST_P(ScanLoops, FindsTheLoopsTheSourceMarks) {
  const std::string program = GetParam();
  const std::string folder = std::filesystem::path(program).parent_path();
  const std::string name = std::filesystem::path(program).filename();
  const uint64_t base = load_base(program);
  TempDir out;

  for (const auto& [function, loops] : marked_loops(ZEMLO_LOOP_PROGRAMS_SOURCE)) {
    SCOPED_TRACE(function);
    const std::string output = out / (function + ".txt");
    // Run from the programs' folder: the module path is written as typed.
    const auto result = run_command({ZEMLO_CLIENT, "scan", name, function, output}, folder);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Found required function: " + function + "\n");
    const std::vector<Group> groups = parse_groups(read_file(output));
    ASSERT_EQ(groups.size(), loops.size());

    for (size_t i = 0; i < groups.size(); ++i) {
      SCOPED_TRACE("loop " + std::to_string(i));
      const Group& group = groups[i];
      EXPECT_EQ(group.module, name);
      char number[32];
      std::snprintf(number, sizeof number, "%zx", i);
      EXPECT_EQ(group.number, number);
      for (size_t e = 1; e < group.exits.size(); ++e) EXPECT_LT(group.exits[e - 1], group.exits[e]);
      EXPECT_FALSE(group.exits.empty());
      // Depth first, outer loops first: the i-th group is the i-th marked loop.
      const int head_line = source_line(program, base + group.head);
      EXPECT_GE(head_line, loops[i].first_line);
      EXPECT_LE(head_line, loops[i].last_line);
      for (uint64_t exit : group.exits) {
        const int exit_line = source_line(program, base + exit);
        // An exit lies outside the loop's body. Optimised code keeps the
        // loop's test, and the code that runs once it fails, on the loop's
        // first and last lines. Two exits lie in the body: a return inside
        // the loop, and the dispatch of a switch whose jump table the
        // analysis cannot follow.
        if (exit_line > loops[i].first_line && exit_line < loops[i].last_line) {
          EXPECT_TRUE(function == "break_return" || function == "switch_loop")
              << "exit at line " << exit_line;
        }
      }
    }
    if (function == "break_return") {
      // Leaving by the return, by the break and by the loop's own test.
      EXPECT_GE(groups[0].exits.size(), 2u);
    }
  }
}

std::vector<std::string> programs() {
  std::vector<std::string> list;
  std::istringstream names(ZEMLO_LOOP_PROGRAMS);
  for (std::string name; std::getline(names, name, ';');)
    if (!name.empty()) list.push_back(name);
  return list;
}

INSTANTIATE_TEST_SUITE_P(Compilers, ScanLoops, ::testing::ValuesIn(programs()),
                         [](const auto& info) {
                           std::string name = std::filesystem::path(info.param).filename();
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace zemlo
