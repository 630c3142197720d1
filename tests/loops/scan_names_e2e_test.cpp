// scan as a user without the symbol table at hand would run it, on programs
// compiled by the build: C++ names by their source spelling, the compiler's
// clones, a kernel inlined into main, and '*' for every function, checked
// against what binutils say about the same programs (nm, addr2line, and
// the natural loops of objdump's disassembly).
#include <gtest/gtest.h>

#include <algorithm>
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

using testing::CommandResult;
using testing::Group;
using testing::load_base;
using testing::parse_groups;
using testing::read_file;
using testing::run_command;
using testing::TempDir;

std::vector<std::string> programs(const char* list) {
  std::vector<std::string> names;
  std::istringstream in(list);
  for (std::string name; std::getline(in, name, ';');) {
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

std::string file_name(const std::string& path) { return std::filesystem::path(path).filename(); }

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = file_name(info.param);
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// Runs scan from the program's folder, so the module path is its bare name.
struct Scan {
  CommandResult run;
  std::vector<Group> groups;
  std::map<std::string, testing::Latch> latches;  // from the .latches file beside
};

Scan scan(const std::string& program, const std::string& function, const TempDir& out) {
  const std::string output = out / "loops.txt";
  std::filesystem::remove(output);
  Scan result;
  result.run = run_command({ZEMLO_CLIENT, "scan", file_name(program), function, output},
                           std::filesystem::path(program).parent_path());
  if (std::filesystem::exists(output)) result.groups = parse_groups(read_file(output));
  if (std::filesystem::exists(output + ".latches"))
    result.latches = testing::parse_latches(read_file(output + ".latches"));
  return result;
}

// The symbols `zemloclient: scanning <symbol> (<name>)` lines name.
std::vector<std::pair<std::string, std::string>> scanned_symbols(const std::string& err) {
  std::vector<std::pair<std::string, std::string>> symbols;
  std::istringstream lines(err);
  const std::string prefix = "zemloclient: scanning ";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) != 0) continue;
    const size_t open = line.find(" (", prefix.size());
    if (open == std::string::npos || line.back() != ')') continue;
    symbols.push_back({line.substr(prefix.size(), open - prefix.size()),
                       line.substr(open + 2, line.size() - open - 3)});
  }
  return symbols;
}

// nm -C's names of the program's defined functions (of both symbol tables),
// without clone suffixes.
std::set<std::string> demangled_functions(const std::string& program) {
  std::set<std::string> names;
  std::istringstream lines(testing::command_output("nm -C --defined-only '" + program +
                                                   "'; nm -DC --defined-only '" + program + "'"));
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 20 || std::string("TtWw").find(line[17]) == std::string::npos) continue;
    std::string name = line.substr(19);
    const size_t clone = name.find(" [clone ");
    names.insert(clone == std::string::npos ? name : name.substr(0, clone));
  }
  return names;
}

// What a name typed by the user must find: the functions, as nm -C spells
// them, whose loops are written.
struct NameCase {
  const char* typed;
  std::vector<std::string> functions;
};

const NameCase kNames[] = {
    {"geometry::scale",
     {"geometry::scale(double*, int, double)", "geometry::scale(int*, int, int)"}},
    {"geometry::scale(int*, int, int)", {"geometry::scale(int*, int, int)"}},
    {"geometry::detail::accumulate", {"geometry::detail::accumulate(int const*, int)"}},
    {"geometry::Grid::sum", {"geometry::Grid::sum() const"}},
    {"geometry::Grid::sum() const", {"geometry::Grid::sum() const"}},
    {"hidden", {"(anonymous namespace)::hidden(int*, int)"}},
    {"total<int>", {"int total<int>(int const*, int)"}},
    {"strided", {"strided(int const*, int, int)"}},
};

class SourceNames : public ::testing::TestWithParam<std::string> {};

// Every function the name finds is scanned as its symbol would be, one after
// the other, the loops numbered on across the file.
TEST_P(SourceNames, FindEveryFunctionOfThatNameAndWriteItsLoops) {
  const std::string program = GetParam();
  const std::set<std::string> functions = demangled_functions(program);
  TempDir out;
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.typed);
    // The program has the functions (libnames.so keeps only its exported
    // ones in a stripped copy).
    std::vector<std::string> expected;
    for (const std::string& function : c.functions) {
      if (functions.count(function)) expected.push_back(function);
    }
    const Scan found = scan(program, c.typed, out);
    if (expected.empty()) {
      EXPECT_EQ(found.run.status, 1);
      EXPECT_EQ(testing::without_hints(found.run.err),
                std::string("Function ") + c.typed + " wasn't found\n");
      continue;
    }
    ASSERT_EQ(found.run.status, 0) << found.run.err;
    EXPECT_EQ(found.run.out, "");
    const auto symbols = scanned_symbols(found.run.err);
    std::vector<std::string> readable;
    std::vector<Group> one_by_one;
    for (const auto& [symbol, name] : symbols) {
      const size_t clone = name.find(" [clone ");
      readable.push_back(clone == std::string::npos ? name : name.substr(0, clone));
      const Scan exact = scan(program, symbol, out);
      ASSERT_EQ(exact.run.status, 0) << symbol;
      EXPECT_EQ(exact.run.out, "Found required function: " + symbol + "\n");
      one_by_one.insert(one_by_one.end(), exact.groups.begin(), exact.groups.end());
    }
    std::sort(readable.begin(), readable.end());
    EXPECT_EQ(readable, expected);
    ASSERT_EQ(found.groups.size(), one_by_one.size());
    EXPECT_FALSE(found.groups.empty());
    for (size_t g = 0; g < found.groups.size(); ++g) {
      SCOPED_TRACE("group " + std::to_string(g));
      char number[32];
      std::snprintf(number, sizeof number, "%zx", g);
      EXPECT_EQ(found.groups[g].number, number);
      EXPECT_EQ(found.groups[g].head, one_by_one[g].head);
      EXPECT_EQ(found.groups[g].exits, one_by_one[g].exits);
    }
  }
}

TEST_P(SourceNames, SuggestNearNamesWhenNothingMatches) {
  TempDir out;
  const Scan found = scan(GetParam(), "geometry::scal", out);
  EXPECT_EQ(found.run.status, 1);
  EXPECT_EQ(found.run.out, "");
  // (A file without debug information adds that the function may have
  // been inlined.)
  EXPECT_EQ(found.run.err.substr(0, found.run.err.find("zemloclient: geometry::scal may")),
            "Function geometry::scal wasn't found\nzemloclient: did you mean geometry::scale?\n");
  EXPECT_FALSE(std::filesystem::exists(out / "loops.txt"));
}

std::vector<std::string> names_programs() {
  std::vector<std::string> list = programs(ZEMLO_NAMES_PROGRAMS);
  list.push_back(std::string(ZEMLO_TEST_PROGRAMS_DIR) + "/libnames-stripped.so");
  return list;
}

INSTANTIATE_TEST_SUITE_P(Builds, SourceNames, ::testing::ValuesIn(names_programs()), test_name);

// The innermost function whose code holds a link-time address, inlined or
// not, as addr2line finds it in the debug information.
std::string innermost_function(const std::string& program, uint64_t address) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(address));
  const CommandResult result = run_command({"/usr/bin/addr2line", "-f", "-i", "-e", program, hex});
  return result.out.substr(0, result.out.find('\n'));
}

class InlinedKernel : public ::testing::TestWithParam<std::string> {};

// The kernel's loops are the loops of main whose latch (the jump back that
// names the loop) lies in the kernel's code, as addr2line places it, and
// only those; each named by its latch's line. gcc puts the head of the
// kernel's outer loop in a gap of the kernel's ranges.
TEST_P(InlinedKernel, LoopsAreMainsLoopsInTheKernelsCode) {
  const std::string program = GetParam();
  const uint64_t base = load_base(program);
  TempDir out;
  const Scan main_loops = scan(program, "main", out);
  ASSERT_EQ(main_loops.run.status, 0);
  std::vector<Group> in_kernel;
  std::vector<int> lines;
  for (const Group& group : main_loops.groups) {
    auto latch = main_loops.latches.find(group.number);
    ASSERT_NE(latch, main_loops.latches.end()) << "loop " << group.number << " has no latch";
    EXPECT_EQ(latch->second.head, group.head);
    if (innermost_function(program, base + latch->second.latch) == "kernel_gemm") {
      in_kernel.push_back(group);
      lines.push_back(testing::source_line(program, base + latch->second.latch));
    }
  }
  ASSERT_GE(in_kernel.size(), 4u) << "the kernel's loops";
  ASSERT_LT(in_kernel.size(), main_loops.groups.size()) << "main has loops of its own";

  const Scan kernel = scan(program, "kernel_gemm", out);
  ASSERT_EQ(kernel.run.status, 0) << kernel.run.err;
  EXPECT_EQ(kernel.run.out, "");
  std::string err =
      "zemloclient: kernel_gemm is inlined into main: " + std::to_string(in_kernel.size()) +
      " loops\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    err += "zemloclient: loop " + std::to_string(i) +
           " in kernel_gemm at inlined.c:" + std::to_string(lines[i]) + "\n";
  }
  EXPECT_EQ(kernel.run.err, err);
  ASSERT_EQ(kernel.groups.size(), in_kernel.size());
  for (size_t g = 0; g < in_kernel.size(); ++g) {
    EXPECT_EQ(kernel.groups[g].head, in_kernel[g].head);
    EXPECT_EQ(kernel.groups[g].exits, in_kernel[g].exits);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, InlinedKernel,
                         ::testing::ValuesIn(programs(ZEMLO_INLINED_PROGRAMS)), test_name);

TEST(InlinedKernel, ANotInlinedKernelIsItsSymbolAndWithoutDebugInformationMainIsNamed) {
  TempDir out;
  const std::string folder = ZEMLO_TEST_PROGRAMS_DIR;
  const Scan at_o0 = scan(folder + "/inlined_gcc_O0", "kernel_gemm", out);
  EXPECT_EQ(at_o0.run.status, 0);
  EXPECT_EQ(at_o0.run.out, "Found required function: kernel_gemm\n");
  EXPECT_EQ(at_o0.groups.size(), 4u);

  const Scan no_debug = scan(folder + "/inlined_gcc_O2_nodebug", "kernel_gemm", out);
  EXPECT_EQ(no_debug.run.status, 1);
  EXPECT_EQ(no_debug.run.out, "");
  EXPECT_EQ(no_debug.run.err,
            "Function kernel_gemm wasn't found\n"
            "zemloclient: kernel_gemm may have been inlined into the functions that call it, and "
            "the file has no debug information to tell which: scan those instead (main, for "
            "example) or every function ('*'), or build with -g\n");
}

// --- The natural loops of objdump's disassembly, worked out simply. ---

struct Instruction {
  uint64_t address = 0;
  bool falls_through = true;
  std::optional<uint64_t> target;  // of a direct jump
  bool indirect_jump = false;
};

struct Function {
  std::string name;
  uint64_t start = 0, end = 0;  // up to the next label
  std::vector<Instruction> code;
};

// The functions of objdump -d, by their labels.
std::vector<Function> disassembled_functions(const std::string& program) {
  // Calls after which execution does not go on, as the runtime names them.
  const std::set<std::string> no_return = {
      "abort",       "exit",           "_exit",         "__stack_chk_fail", "__assert_fail",
      "__cxa_throw", "_Unwind_Resume", "__cxa_rethrow", "longjmp"};
  std::vector<Function> functions;
  std::istringstream lines(
      testing::command_output("objdump -d --no-show-raw-insn -w '" + program + "'"));
  for (std::string line; std::getline(lines, line);) {
    // "0000000000001139 <name>:" starts a function; "    1139:\tmnemonic operands".
    if (line.size() > 3 && line[0] != ' ' && line.back() == ':' &&
        line.find(" <") != std::string::npos) {
      const size_t open = line.find(" <");
      if (!functions.empty()) functions.back().end = std::stoull(line.substr(0, open), nullptr, 16);
      functions.push_back({line.substr(open + 2, line.size() - open - 4),
                           std::stoull(line.substr(0, open), nullptr, 16),
                           0,
                           {}});
      continue;
    }
    const size_t colon = line.find(":\t");
    if (functions.empty() || line.empty() || line[0] != ' ' || colon == std::string::npos) continue;
    Instruction instruction;
    instruction.address = std::stoull(line.substr(0, colon), nullptr, 16);
    std::istringstream words(line.substr(colon + 2));
    std::string mnemonic, operand;
    words >> mnemonic;
    while ((mnemonic == "bnd" || mnemonic == "notrack" || mnemonic == "rep" || mnemonic == "repz" ||
            mnemonic == "cs" || mnemonic == "ds" || mnemonic == "data16") &&
           words >> operand) {
      mnemonic = operand;
    }
    std::string rest;
    std::getline(words, rest);
    rest.erase(0, rest.find_first_not_of(' '));
    const bool jump = mnemonic[0] == 'j' || mnemonic.rfind("loop", 0) == 0;
    if (mnemonic.rfind("ret", 0) == 0 || mnemonic.rfind("iret", 0) == 0 || mnemonic == "hlt" ||
        mnemonic == "ud2") {
      instruction.falls_through = false;
    } else if (jump && !rest.empty() && rest[0] == '*') {
      instruction.falls_through = false;
      instruction.indirect_jump = true;
    } else if (jump) {
      instruction.target = std::stoull(rest, nullptr, 16);
      instruction.falls_through = mnemonic.rfind("jmp", 0) != 0;
    } else if (mnemonic.rfind("call", 0) == 0) {
      // "call 1030 <abort@plt>"
      const size_t open = rest.find('<');
      std::string callee = open == std::string::npos ? "" : rest.substr(open + 1);
      callee = callee.substr(0, callee.find_first_of("@+>"));
      instruction.falls_through = no_return.count(callee) == 0;
    }
    functions.back().code.push_back(instruction);
  }
  for (Function& function : functions) {
    if (function.end == 0 && !function.code.empty())
      function.end = function.code.back().address + 16;
  }
  return functions;
}

// A natural loop: a head that dominates the source of an edge back to it,
// and the targets of the edges that leave the loop.
struct NaturalLoop {
  uint64_t head = 0;
  std::set<uint64_t> exits;
};

std::vector<NaturalLoop> natural_loops(const Function& function) {
  const std::vector<Instruction>& code = function.code;
  const size_t n = code.size();
  std::map<uint64_t, size_t> index;
  for (size_t i = 0; i < n; ++i) index[code[i].address] = i;
  // Successors: instruction indices, or n for an address outside the function.
  auto successors = [&](size_t i) {
    std::vector<std::pair<size_t, uint64_t>> next;
    const uint64_t after = i + 1 < n ? code[i + 1].address : function.end;
    if (code[i].falls_through) next.push_back({i + 1 < n ? i + 1 : n, after});
    if (code[i].target) {
      auto found = index.find(*code[i].target);
      next.push_back({found == index.end() ? n : found->second, *code[i].target});
    }
    return next;
  };
  // Reachable from the entry, in reverse postorder; dominator sets by
  // plain iteration to a fixed point.
  std::vector<size_t> postorder;
  std::vector<char> seen(n, 0);
  std::vector<std::pair<size_t, size_t>> stack{{0, 0}};
  seen[0] = 1;
  while (!stack.empty()) {
    auto& [i, k] = stack.back();
    const auto next = successors(i);
    if (k < next.size()) {
      const size_t s = next[k++].first;
      if (s < n && !seen[s]) {
        seen[s] = 1;
        stack.push_back({s, 0});
      }
      continue;
    }
    postorder.push_back(i);
    stack.pop_back();
  }
  std::vector<std::vector<size_t>> predecessors(n);
  for (size_t i : postorder) {
    for (const auto& [s, address] : successors(i)) {
      if (s < n) predecessors[s].push_back(i);
    }
  }
  std::vector<std::set<size_t>> dominators(n);
  std::set<size_t> all(postorder.begin(), postorder.end());
  for (size_t i : postorder) dominators[i] = i == 0 ? std::set<size_t>{0} : all;
  for (bool changed = true; changed;) {
    changed = false;
    for (auto it = postorder.rbegin(); it != postorder.rend(); ++it) {
      if (*it == 0) continue;
      std::optional<std::set<size_t>> meet;
      for (size_t p : predecessors[*it]) {
        if (!meet) {
          meet = dominators[p];
        } else {
          std::set<size_t> both;
          std::set_intersection(meet->begin(), meet->end(), dominators[p].begin(),
                                dominators[p].end(), std::inserter(both, both.end()));
          meet = both;
        }
      }
      meet->insert(*it);
      if (*meet != dominators[*it]) {
        dominators[*it] = *meet;
        changed = true;
      }
    }
  }
  std::map<size_t, std::set<size_t>> bodies;
  for (size_t i : postorder) {
    for (const auto& [head, address] : successors(i)) {
      if (head == n || !dominators[i].count(head)) continue;
      std::set<size_t>& body = bodies[head];
      body.insert(head);
      std::vector<size_t> work{i};
      while (!work.empty()) {
        const size_t b = work.back();
        work.pop_back();
        if (!body.insert(b).second) continue;
        for (size_t p : predecessors[b]) work.push_back(p);
      }
    }
  }
  std::vector<NaturalLoop> loops;
  for (const auto& [head, body] : bodies) {
    NaturalLoop loop{code[head].address, {}};
    for (size_t b : body) {
      for (const auto& [s, address] : successors(b)) {
        if (s == n || !body.count(s)) loop.exits.insert(address);
      }
    }
    loops.push_back(loop);
  }
  return loops;
}

class EveryFunction : public ::testing::TestWithParam<std::string> {};

// Every loop of a function without indirect jumps (whose cases objdump
// cannot follow) is found, with the same exits where the function's loops
// are all natural ones.
TEST_P(EveryFunction, FindsEveryNaturalLoopOfObjdumpsDisassembly) {
  const std::string program = GetParam();
  const uint64_t base = load_base(program);
  TempDir out;
  const Scan all = scan(program, "*", out);
  ASSERT_EQ(all.run.status, 0) << all.run.err;
  EXPECT_EQ(all.run.out, "");
  std::map<uint64_t, std::set<uint64_t>> found;  // head, exits; link-time
  for (const Group& group : all.groups) {
    EXPECT_TRUE(found.emplace(base + group.head, std::set<uint64_t>()).second)
        << "two loops at one head";
    for (uint64_t exit : group.exits) found[base + group.head].insert(base + exit);
  }
  size_t checked = 0, compared = 0;
  std::set<std::string> holding_loops;
  for (const Function& function : disassembled_functions(program)) {
    if (function.code.empty()) continue;
    SCOPED_TRACE(function.name);
    auto in_function = [&](uint64_t head) { return head >= function.start && head < function.end; };
    for (auto it = found.lower_bound(function.start); it != found.end() && in_function(it->first);
         ++it) {
      holding_loops.insert(function.name);
    }
    if (std::any_of(function.code.begin(), function.code.end(),
                    [](const Instruction& i) { return i.indirect_jump; })) {
      continue;
    }
    const std::vector<NaturalLoop> natural = natural_loops(function);
    size_t ours = 0;
    for (auto it = found.lower_bound(function.start); it != found.end() && in_function(it->first);
         ++it) {
      ++ours;
    }
    for (const NaturalLoop& loop : natural) {
      auto it = found.find(loop.head);
      ASSERT_NE(it, found.end()) << std::hex << "no loop at 0x" << loop.head;
      if (ours == natural.size()) {
        EXPECT_EQ(it->second, loop.exits) << std::hex << loop.head;
        ++compared;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);
  EXPECT_GT(compared, 0u);
  const size_t functions = holding_loops.size();
  const size_t stripped = program.find("-stripped");
  if (stripped == std::string::npos) {
    EXPECT_EQ(all.run.err, "zemloclient: " + std::to_string(all.groups.size()) +
                               (all.groups.size() == 1 ? " loop in " : " loops in ") +
                               std::to_string(functions) +
                               (functions == 1 ? " function\n" : " functions\n"));
    return;
  }
  // objdump knows a stripped file's functions by its exported symbols only,
  // scan by the unwind table too: the loops are those of the file before it
  // was stripped, and standard error says how many came from functions
  // without a symbol.
  EXPECT_EQ(
      all.run.err.rfind("zemloclient: " + std::to_string(all.groups.size()) + " loops in ", 0), 0u)
      << all.run.err;
  EXPECT_NE(
      all.run.err.find(" without a symbol, found from the unwind table (.eh_frame) and named " +
                       file_name(program) + "+0x<address>\n"),
      std::string::npos)
      << all.run.err;
  std::string unstripped = program;
  unstripped.erase(stripped, std::string("-stripped").size());
  const Scan whole = scan(unstripped, "*", out);
  ASSERT_EQ(whole.run.status, 0) << whole.run.err;
  std::set<uint64_t> heads, whole_heads;
  for (const Group& group : all.groups) heads.insert(group.head);
  for (const Group& group : whole.groups) whole_heads.insert(group.head);
  EXPECT_EQ(heads, whole_heads);
}

std::vector<std::string> every_function_programs() {
  std::vector<std::string> list = names_programs();
  for (const char* group :
       {ZEMLO_LOOP_PROGRAMS, ZEMLO_OPTIMIZED_PROGRAMS, ZEMLO_INLINED_PROGRAMS}) {
    for (const std::string& program : programs(group)) list.push_back(program);
  }
  return list;
}

INSTANTIATE_TEST_SUITE_P(Builds, EveryFunction, ::testing::ValuesIn(every_function_programs()),
                         test_name);

}  // namespace
}  // namespace zemlo
