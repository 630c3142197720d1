// Loops of C functions compiled by GCC at the flags users build with, checked
// against what binutils says about the same binary: objdump's instruction
// boundaries and the source lines that addr2line finds in the DWARF data.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "elf_symbols.h"
#include "loop_scan.h"
#include "support/run_command.h"

namespace zemlo {
namespace {

using testing::command_output;
using testing::ElfSymbols;
using testing::scan_code;
using testing::ScannedLoop;
using testing::ScanResult;

struct MarkedLoop {
  int begin_line = 0, end_line = 0, depth = 0;
};

// Loops of each function, in source order of their first lines, which is the
// depth-first order the analysis reports them in.
std::map<std::string, std::vector<MarkedLoop>> marked_loops(const std::string& source) {
  std::map<std::string, std::vector<MarkedLoop>> functions;
  std::ifstream in(source);
  std::string line, function;
  std::vector<size_t> open;
  for (int number = 1; std::getline(in, line); ++number) {
    if (size_t at = line.find("// FUNCTION "); at != std::string::npos) {
      function = line.substr(at + 12);
      functions[function];
    } else if (line.find("// LOOP-BEGIN") != std::string::npos) {
      open.push_back(functions[function].size());
      functions[function].push_back({number, 0, static_cast<int>(open.size()) - 1});
    } else if (line.find("// LOOP-END") != std::string::npos) {
      functions[function][open.back()].end_line = number;
      open.pop_back();
    }
  }
  return functions;
}

std::set<uint64_t> instruction_addresses(const std::string& binary) {
  std::set<uint64_t> addresses;
  std::istringstream lines(command_output("objdump -d --no-show-raw-insn " + binary));
  // Instruction lines read "<blanks><hex address>:<tab>...".
  std::string line;
  while (std::getline(lines, line)) {
    const size_t start = line.find_first_not_of(" \t");
    const size_t colon = line.find(":\t");
    if (start == 0 || start == std::string::npos || colon == std::string::npos) continue;
    const std::string address = line.substr(start, colon - start);
    if (address.empty() || address.find_first_not_of("0123456789abcdef") != std::string::npos)
      continue;
    addresses.insert(std::stoull(address, nullptr, 16));
  }
  return addresses;
}

int source_line(const std::string& binary, uint64_t address) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(address));
  std::string where = command_output("addr2line -e " + binary + " " + hex);
  size_t colon = where.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(where.c_str() + colon + 1);
}

struct ProgramBuild {
  const char* binary;
  Arch arch;
};

void PrintTo(const ProgramBuild& build, std::ostream* out) { *out << build.binary; }

class LoopPrograms : public ::testing::TestWithParam<ProgramBuild> {};

TEST_P(LoopPrograms, LoopsMatchTheSourceAndTheInstructions) {
  const std::string binary = GetParam().binary;
  ElfSymbols elf;
  ASSERT_TRUE(elf.load(binary));
  std::set<uint64_t> boundaries = instruction_addresses(binary);
  ASSERT_FALSE(boundaries.empty());
  const auto functions = marked_loops(CFG_PROGRAMS_SOURCE);
  ASSERT_EQ(functions.size(), 9u);
  for (const auto& [function, marked] : functions) {
    SCOPED_TRACE(function);
    auto code = elf.function(function);
    ASSERT_TRUE(code);
    uint64_t begin = code->address, end = code->address + code->bytes.size();
    ScanResult result = scan_code(GetParam().arch, code->bytes.data(),
                                  static_cast<uint32_t>(code->bytes.size()), begin);
    ASSERT_TRUE(result.analyzed);
    // A goto into the middle of a loop still makes one loop, and a switch
    // through a jump table does not hide the loop around it.
    ASSERT_EQ(result.loops.size(), marked.size());
    for (size_t i = 0; i < marked.size(); ++i) {
      SCOPED_TRACE("loop " + std::to_string(i));
      const ScannedLoop& loop = result.loops[i];
      EXPECT_EQ(loop.depth, marked[i].depth);
      EXPECT_TRUE(boundaries.count(loop.head)) << std::hex << loop.head;
      int head_line = source_line(binary, loop.head);
      EXPECT_GE(head_line, marked[i].begin_line) << std::hex << loop.head;
      EXPECT_LE(head_line, marked[i].end_line) << std::hex << loop.head;
      EXPECT_FALSE(loop.exits.empty());
      for (uint64_t exit : loop.exits) {
        bool inside_function = exit >= begin && exit < end;
        EXPECT_TRUE(!inside_function || boundaries.count(exit)) << std::hex << exit;
        EXPECT_NE(exit, loop.head);
      }
      if (function == "break_return") {
        // The normal end, the break and the return leave at different places.
        EXPECT_GE(loop.exits.size(), 2u);
      }
      if (function == "calls_loop") {
        // Called functions lie outside the code: a call is not a way out.
        for (uint64_t exit : loop.exits) EXPECT_TRUE(exit >= begin && exit < end);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, LoopPrograms, ::testing::ValuesIn([] {
                           std::vector<ProgramBuild> builds;
                           for (const char* binary : {CFG_PROGRAMS}) {
                             bool is32 = std::string(binary).find("_m32_") != std::string::npos;
                             builds.push_back({binary, is32 ? Arch::kX86 : Arch::kX86_64});
                           }
                           return builds;
                         }()));

}  // namespace
}  // namespace zemlo
