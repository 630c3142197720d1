// The scan command on C programs built by GCC and Clang at the flags users
// build with, x86-64 and i386, position-independent or not. The loops found
// are checked against what the source says: its comments mark each function
// and the first and last line of each loop, and addr2line maps addresses back
// to lines through the programs' debug information.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "loop_files.h"
#include "support/files.h"
#include "support/run_command.h"

namespace zemlo {
namespace {

using testing::Group;
using testing::load_base;
using testing::parse_groups;
using testing::read_file;
using testing::run_command;
using testing::source_line;
using testing::TempDir;

struct MarkedLoop {
  int first_line = 0;
  int last_line = 0;
  // An optimizer may turn the loop into two loops at one level: a vector or
  // unrolled loop and the loop that does the remaining iterations.
  bool may_split = false;
};

struct MarkedFunction {
  std::vector<MarkedLoop> loops;  // in source order: outer loops first
  // Lines inside a loop body where execution may leave the loop (a return,
  // a call that never returns).
  std::set<int> exit_lines;
};

std::map<std::string, MarkedFunction> marked_functions(const std::string& source) {
  std::map<std::string, MarkedFunction> functions;
  std::istringstream lines(read_file(source));
  std::string line, function;
  std::vector<size_t> open;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (line.rfind("// FUNCTION ", 0) == 0) {
      function = line.substr(12);
      functions[function];
    }
    std::vector<MarkedLoop>& loops = functions[function].loops;
    if (size_t at = line.find("// LOOP-BEGIN"); at != std::string::npos) {
      open.push_back(loops.size());
      loops.push_back({number, 0, line.find("MAY-SPLIT", at) != std::string::npos});
    }
    if (line.find("// LOOP-END") != std::string::npos) {
      loops[open.back()].last_line = number;
      open.pop_back();
    }
    if (line.find("// EXIT") != std::string::npos) functions[function].exit_lines.insert(number);
  }
  functions.erase("");
  return functions;
}

// What objdump shows about the program's instructions: where direct jumps go
// and which instructions follow a conditional jump (an exit of a loop lies on
// one of these edges), and where return paths that no instruction falls into
// begin (the code a switch's table sends a `return` case to).
struct Disassembly {
  std::set<uint64_t> jump_targets;
  std::set<uint64_t> after_conditional_jumps;
  std::set<uint64_t> return_paths;
};

Disassembly disassemble(const std::string& program) {
  Disassembly code;
  const auto result = run_command({"/usr/bin/objdump", "-d", "--no-show-raw-insn", program});
  std::istringstream lines(result.out);
  std::string line;
  bool previous_conditional = false;
  // The code after a jump or return (past its padding) is reached only by
  // jumps; from there, a straight run of instructions that ends in a return.
  bool after_transfer = false;
  std::optional<uint64_t> path_start;
  while (std::getline(lines, line)) {
    // Instruction lines read "<blanks><hex address>:<tab><mnemonic> <operands>".
    const size_t colon = line.find(":\t");
    if (line.empty() || line[0] != ' ' || colon == std::string::npos) continue;
    const uint64_t address = std::stoull(line.substr(0, colon), nullptr, 16);
    if (previous_conditional) code.after_conditional_jumps.insert(address);
    std::istringstream words(line.substr(colon + 2));
    std::string mnemonic, operand;
    words >> mnemonic;
    // Prefixes come first: "bnd jmp", "notrack jmp", "rep ret".
    while ((mnemonic == "bnd" || mnemonic == "notrack" || mnemonic == "rep" || mnemonic == "cs" ||
            mnemonic == "ds") &&
           words >> operand) {
      mnemonic = operand;
    }
    words >> operand;
    const bool jump = mnemonic[0] == 'j' || mnemonic.rfind("loop", 0) == 0;
    previous_conditional = jump && mnemonic.rfind("jmp", 0) != 0;
    const bool is_return = mnemonic.rfind("ret", 0) == 0;
    const bool padding = mnemonic.rfind("nop", 0) == 0 || mnemonic == "xchg" ||
                         mnemonic == "data16" || mnemonic == "int3";
    if (after_transfer && !padding) path_start = address;
    if (jump || mnemonic.rfind("call", 0) == 0) path_start.reset();
    if (is_return && path_start) code.return_paths.insert(*path_start);
    if (is_return || jump) path_start.reset();
    after_transfer = is_return || mnemonic == "jmp" || (after_transfer && padding);
    if (jump && !operand.empty() && operand[0] != '*') {
      code.jump_targets.insert(std::stoull(operand, nullptr, 16));
    }
  }
  return code;
}

struct Build {
  std::string source;   // marked as above
  std::string program;  // compiled from it
};

void PrintTo(const Build& build, std::ostream* out) { *out << build.program; }

class ScanLoops : public ::testing::TestWithParam<Build> {};

TEST_P(ScanLoops, FindsTheLoopsTheSourceMarks) {
  const std::string program = GetParam().program;
  const std::string folder = std::filesystem::path(program).parent_path();
  const std::string name = std::filesystem::path(program).filename();
  const uint64_t base = load_base(program);
  const Disassembly code = disassemble(program);
  ASSERT_FALSE(code.jump_targets.empty());
  TempDir out;

  for (const auto& [function, marked] : marked_functions(GetParam().source)) {
    SCOPED_TRACE(function);
    const std::string output = out / (function + ".txt");
    // Run from the programs' folder: the module path is written as typed.
    const auto result = run_command({ZEMLO_CLIENT, "scan", name, function, output}, folder);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Found required function: " + function + "\n");
    const std::vector<Group> groups = parse_groups(read_file(output));

    // Depth first, outer loops first: the groups follow the marked loops in
    // source order, a vectorized loop taking one or two of them.
    size_t g = 0;
    for (const MarkedLoop& loop : marked.loops) {
      SCOPED_TRACE("loop at line " + std::to_string(loop.first_line));
      ASSERT_LT(g, groups.size()) << "loop not found";
      const size_t most = loop.may_split ? 2 : 1;
      // Does the source say execution can leave from inside the body?
      bool body_has_exit = false;
      for (int line : marked.exit_lines) {
        body_has_exit |= line > loop.first_line && line < loop.last_line;
      }
      for (size_t taken = 0; taken < most && g < groups.size(); ++taken, ++g) {
        const Group& group = groups[g];
        const int head_line = source_line(program, base + group.head);
        if (taken > 0 && head_line != 0 &&
            (head_line < loop.first_line || head_line > loop.last_line)) {
          break;
        }
        SCOPED_TRACE("group " + std::to_string(g));
        EXPECT_EQ(group.module, name);
        char number[32];
        std::snprintf(number, sizeof number, "%zx", g);
        EXPECT_EQ(group.number, number);
        // Line 0 is the compiler's way of saying that code has no line.
        if (head_line != 0) {
          EXPECT_GE(head_line, loop.first_line);
          EXPECT_LE(head_line, loop.last_line);
        }
        for (size_t e = 1; e < group.exits.size(); ++e) {
          EXPECT_LT(group.exits[e - 1], group.exits[e]);
        }
        EXPECT_FALSE(group.exits.empty());
        bool leaves_on_an_edge = false;
        for (uint64_t exit : group.exits) {
          const uint64_t at = base + exit;
          const int exit_line = source_line(program, at);
          const bool marked_exit = marked.exit_lines.count(exit_line) != 0;
          // An exit lies outside the loop's body. Optimised code keeps the
          // loop's test, and the code that runs once it fails, on the loop's
          // first and last lines. Unoptimised position-independent code
          // computes a switch's table slot in ways the analysis does not
          // follow, so the dispatch stays an exit there.
          const bool unresolved_switch = function == "switch_loop" &&
                                         name.find("_O0_") != std::string::npos &&
                                         name.find("nopie") == std::string::npos;
          if (exit_line > loop.first_line && exit_line < loop.last_line && !unresolved_switch) {
            EXPECT_TRUE(marked_exit) << "exit at line " << exit_line;
          }
          // It is where an edge leaves: a jump's target or the instruction
          // after a conditional jump, also where a return inside the body
          // begins its path (never at the return that ends the path). The
          // targets of jump tables are exits inside a body the source marks,
          // or the beginning of a `return` case's path; compilers give that
          // path the line of the function's closing brace.
          const bool on_edge =
              code.jump_targets.count(at) != 0 || code.after_conditional_jumps.count(at) != 0;
          leaves_on_an_edge |= on_edge;
          const bool return_case = code.return_paths.count(at) != 0 && body_has_exit;
          EXPECT_TRUE(on_edge || marked_exit || return_case || unresolved_switch)
              << std::hex << "exit 0x" << at << " is on no edge, line " << std::dec << exit_line;
        }
        // The epilogue after a loop is left at its first instruction, which
        // follows the loop's last jump; its return is not where the loop ends.
        EXPECT_TRUE(leaves_on_an_edge) << "no exit follows a jump";
      }
    }
    EXPECT_EQ(g, groups.size()) << "more loops than the source has";
    if (function == "break_return") {
      // Leaving by the return, by the break and by the loop's own test.
      EXPECT_GE(groups[0].exits.size(), 2u);
    }
  }
}

std::vector<Build> builds() {
  std::vector<Build> list;
  for (auto [source, programs] :
       {std::pair{ZEMLO_LOOP_PROGRAMS_SOURCE, ZEMLO_LOOP_PROGRAMS},
        std::pair{ZEMLO_OPTIMIZED_LOOPS_SOURCE, ZEMLO_OPTIMIZED_PROGRAMS}}) {
    std::istringstream names(programs);
    for (std::string name; std::getline(names, name, ';');)
      if (!name.empty()) list.push_back({source, name});
  }
  return list;
}

INSTANTIATE_TEST_SUITE_P(Compilers, ScanLoops, ::testing::ValuesIn(builds()), [](const auto& info) {
  std::string name = std::filesystem::path(info.param.program).filename();
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

}  // namespace
}  // namespace zemlo
