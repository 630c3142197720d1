// The scan command, run as the real zemloclient on programs compiled by the
// build. What these tests check holds whatever loops the control-flow layer
// finds: the messages, the statuses, whether the output file is made, and
// that every group it holds is well formed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "elf_facts.h"
#include "support/files.h"
#include "support/run_command.h"

namespace zemlo {
namespace {

using testing::CommandResult;
using testing::read_file;
using testing::run_client;
using testing::TempDir;
using testing::test_program;

class ScanCommand : public ::testing::Test {
 protected:
  // Runs `zemloclient scan` in the test programs' folder, so a bare program
  // name is a relative path.
  CommandResult scan(const std::string& binary, const std::string& function,
                     const std::string& output) {
    return run_client({"scan", binary, function, output}, ZEMLO_TEST_PROGRAMS_DIR);
  }

  std::string output_path() const { return directory_ / "loops.txt"; }

  TempDir directory_;
};

// Every group: a loop_begin line, loop_end lines in ascending order, an
// empty line; the module path as typed; numbers counting up from 0; heads
// inside the function's code, in module-relative addresses.
void expect_well_formed(const std::string& text, const std::string& module, uint64_t low,
                        uint64_t high) {
  std::istringstream lines(text);
  std::string line;
  uint64_t number = 0;
  bool in_group = false;
  uint64_t last_exit = 0;
  while (std::getline(lines, line)) {
    SCOPED_TRACE(line);
    if (line.empty()) {
      EXPECT_TRUE(in_group);
      in_group = false;
      ++number;
      continue;
    }
    // keyword "module" 0xaddress number
    const size_t open = line.find('"');
    const size_t close = line.rfind('"');
    ASSERT_TRUE(open != std::string::npos && close > open);
    const std::string keyword = line.substr(0, open);
    EXPECT_EQ(line.substr(open + 1, close - open - 1), module);
    std::istringstream fields(line.substr(close + 1));
    std::string address_text, number_text;
    ASSERT_TRUE(fields >> address_text >> number_text);
    ASSERT_EQ(address_text.rfind("0x", 0), 0u);
    EXPECT_EQ(address_text.find_first_not_of("0123456789abcdef", 2), std::string::npos);
    EXPECT_EQ(number_text.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(std::stoull(number_text, nullptr, 16), number);
    const uint64_t address = std::stoull(address_text.substr(2), nullptr, 16);
    ASSERT_TRUE(keyword == "loop_begin " || keyword == "loop_end ");
    if (keyword == "loop_begin ") {
      EXPECT_FALSE(in_group);
      in_group = true;
      last_exit = 0;
      EXPECT_GE(address, low);
      EXPECT_LT(address, high);
    } else {
      EXPECT_TRUE(in_group);
      EXPECT_TRUE(last_exit == 0 || address > last_exit);
      last_exit = address;
    }
  }
  EXPECT_FALSE(in_group);
  EXPECT_TRUE(text.empty() || text.back() == '\n');
}

struct FoundCase {
  const char* program;
  const char* function;
  uint64_t image_start;  // subtracted from nm's addresses to make them module-relative
};

const FoundCase kFound[] = {
    {"sample-64-pie-O0", "sum", 0},
    {"sample-64-pie-O2", "sum", 0},
    {"sample-64-nopie-O0", "sum", 0x400000},
    {"sample-64-nopie-O2", "scale", 0x400000},
    {"sample-32-pie-O0", "sum", 0},
    {"sample-32-pie-O2", "scale", 0},
    {"sample-32-nopie-O0", "sum", 0x8048000},
    {"sample-32-nopie-O2", "sum", 0x8048000},
    {"sample-nodebug", "sum", 0},
    {"libsample-stripped.so", "sum", 0},
    {"cold-64", "checked_sum", 0},
    {"cold-32", "checked_sum", 0},
};

TEST_F(ScanCommand, FindsTheFunctionAndWritesWellFormedGroups) {
  for (const FoundCase& c : kFound) {
    SCOPED_TRACE(c.program);
    const auto nm = zemlo::testing::nm_code_symbol(
        test_program(std::string(c.program) == "libsample-stripped.so" ? "libsample.so"
                                                                       : c.program),
        c.function);
    ASSERT_TRUE(nm);
    // The module path goes out exactly as typed, here relative and roundabout.
    const std::string typed = std::string("./") + c.program;
    const CommandResult run = scan(typed, c.function, output_path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string("Found required function: ") + c.function + "\n");
    // One line per loop on standard error, where it is in the source.
    const std::string text = read_file(output_path());
    size_t loops = 0;
    for (size_t at = 0; (at = text.find("loop_begin ", at)) != std::string::npos; ++at) ++loops;
    std::istringstream lines(run.err);
    size_t said = 0;
    for (std::string line; std::getline(lines, line); ++said) {
      char number[32];
      std::snprintf(number, sizeof number, "%zx", said);
      EXPECT_EQ(line.rfind(std::string("zemloclient: loop ") + number + " ", 0), 0u) << line;
    }
    EXPECT_EQ(said, loops) << run.err;
    ASSERT_TRUE(std::filesystem::exists(output_path()));
    expect_well_formed(read_file(output_path()), typed, nm->address - c.image_start,
                       nm->address - c.image_start + nm->size);
    std::filesystem::remove(output_path());
  }
}

std::string range_lines(const std::string& program, const std::string& symbol,
                        uint64_t symbol_offset, uint64_t size) {
  const auto nm = zemlo::testing::nm_code_symbol(test_program(program), symbol);
  if (!nm) return "no symbol " + symbol;
  const uint64_t start = nm->address + symbol_offset;
  return "Range: " + std::to_string(start) + " - " + std::to_string(start + size) +
         "\nSize: " + std::to_string(size) + "\n";
}

TEST_F(ScanCommand, FailsWithoutAFunctionOrACodeRangeLargerThanFiveBytes) {
  // In split, five_then_six and all_small start with a 5-byte jump to a body
  // of 6 and 3 bytes placed after all_small's entry; tiny has only 3 bytes.
  const std::string all_small_body = range_lines("split", "all_small", 5 + 6, 3);
  struct Case {
    const char* program;
    const char* function;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"sample-64-pie-O0", "SUM", 1, "", "Function SUM wasn't found\n"},
      {"sample-64-pie-O0", "su", 1, "", "Function su wasn't found\n"},
      {"libsample-stripped.so", "scale", 1, "", "Function scale wasn't found\n"},
      {"split", "tiny", 1, "Found required function: tiny\n" + range_lines("split", "tiny", 0, 3),
       "Function tiny wasn't found\n"},
      {"split", "all_small", 1,
       "Found required function: all_small\n" + range_lines("split", "all_small", 0, 5) +
           all_small_body,
       "Function all_small wasn't found\n"},
      {"split", "five_then_six", 0,
       "Found required function: five_then_six\n" + range_lines("split", "five_then_six", 0, 5),
       ""},
      {"missing-program", "sum", 1,
       "symbolManager->loadSymbolsFromModule returns status = cannot open file\n", ""},
      {"sample.o", "sum", 1,
       "symbolManager->loadSymbolsFromModule returns status = not an executable or shared "
       "library\n",
       ""},
      {"../test_programs", "sum", 1,
       "symbolManager->loadSymbolsFromModule returns status = cannot open file\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.function);
    const CommandResult run = scan(c.program, c.function, output_path());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(zemlo::testing::without_hints(run.err), c.err);
    EXPECT_EQ(std::filesystem::exists(output_path()), c.status == 0);
    std::filesystem::remove(output_path());
  }
}

TEST_F(ScanCommand, RejectsAFileThatIsNotElf) {
  const std::string source = std::string(ZEMLO_SOURCE_DIR) + "/tests/symbols/programs/sample.c";
  const CommandResult run = scan(source, "sum", output_path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "symbolManager->loadSymbolsFromModule returns status = not an ELF file\n");
  // and, in plain words, what is wrong with the file
  EXPECT_EQ(run.err,
            "zemloclient: cannot scan " + source +
                ": it is not a program or library: it does not begin with an ELF header\n");
  EXPECT_FALSE(std::filesystem::exists(output_path()));
}

TEST_F(ScanCommand, ReportsAnOutputFolderThatDoesNotExist) {
  const std::string output = directory_ / "no/such/loops.txt";
  const CommandResult run = scan("sample-64-pie-O0", "sum", output);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Found required function: sum\n");
  EXPECT_EQ(run.err, "Filed to create loop definitions file: " + output +
                         "\nzemloclient: " + output + ": No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(directory_ / "no"));
}

TEST_F(ScanCommand, ReplacesAnExistingOutputFile) {
  // Six bytes of code without a jump back hold no loop: the file is empty.
  std::ofstream(output_path()) << "loop_begin \"old\" 0x1 0\n\n";
  const CommandResult run = scan("split", "five_then_six", output_path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file(output_path()), "");
}

// Loops nested 20,000 deep, in a library assembled here: every one is found,
// each before the one inside it, and each exits into the one around it. (A
// scan whose time grew with the square of the depth took a minute here.)
TEST_F(ScanCommand, FindsLoopsNestedTwentyThousandDeep) {
  constexpr int kDepth = 20000;
  std::ostringstream source;
  source << "\t.text\n\t.globl nest\n\t.type nest, @function\nnest:\n";
  for (int i = 0; i < kDepth; ++i) source << ".Lhead" << i << ":\n\tdecl %edi\n";
  for (int i = kDepth; i-- > 0;) source << "\tjne .Lhead" << i << "\n";
  source << "\tret\n\t.size nest, .-nest\n\t.section .note.GNU-stack,\"\",@progbits\n";
  testing::write_file(directory_ / "nest.s", source.str());
  const std::string library = directory_ / "libnest.so";
  ASSERT_EQ(testing::run_command(
                {"/usr/bin/gcc", "-shared", "-nostdlib", "-o", library, directory_ / "nest.s"})
                .status,
            0);
  const CommandResult run = scan(library, "nest", output_path());
  ASSERT_EQ(run.status, 0) << run.err;
  // Loop i begins 2 bytes after loop i - 1 and has one exit: the jump back
  // of the loop around it, which comes after its own (the outermost: the
  // ret).
  std::istringstream lines(read_file(output_path()));
  std::vector<uint64_t> heads, exits;
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(" 0x");
    if (at == std::string::npos) continue;
    const uint64_t address = std::stoull(line.substr(at + 3), nullptr, 16);
    (line.rfind("loop_begin", 0) == 0 ? heads : exits).push_back(address);
  }
  ASSERT_EQ(heads.size(), static_cast<size_t>(kDepth));
  ASSERT_EQ(exits.size(), static_cast<size_t>(kDepth));
  for (int i = 1; i < kDepth; ++i) {
    EXPECT_EQ(heads[i], heads[i - 1] + 2);
    EXPECT_LT(exits[i], exits[i - 1]);
  }
  expect_well_formed(read_file(output_path()), library, 0x1000, 0x1000 + 2 * kDepth);
}

}  // namespace
}  // namespace zemlo
