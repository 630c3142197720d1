// Loops of gcc -O2 code as a reader of the source points at them: every
// `for` of the test program is marked with the function it is written in,
// and the loop blocks of a real run under the collector must carry exactly
// those functions and lines, whether the kernel was inlined or not. The
// head of a rotated loop holds the line of its body, so a name taken from
// the head would be a line off (or name the function around an inlined
// one). A stripped copy still has the same loops, found from its unwind
// table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "collected.h"

namespace zemlo::testing {
namespace {

const char kSource[] = "loop_places.c";

std::string program(const std::string& name) {
  return std::string(ZEMLO_TEST_PROGRAMS_DIR) + "/" + name;
}

// (function, line) of every `for` marked "/* for: <function> */".
using Places = std::set<std::pair<std::string, int>>;

Places marked_fors() {
  std::ifstream in(std::string(ZT_SOURCES) + "/" + kSource);
  const std::regex mark(R"(for \(.*/\* for: (\w+) \*/)");
  Places places;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::smatch match;
    if (std::regex_search(line, match, mark)) places.insert({match[1], number});
  }
  return places;
}

// The loop heads of a loop definitions file.
std::set<std::string> heads(const std::string& loops) {
  std::istringstream in(read_file(loops));
  std::set<std::string> found;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("loop_begin ", 0) != 0) continue;
    std::istringstream fields(line.substr(line.rfind('"') + 1));
    std::string address;
    fields >> address;
    found.insert(address);
  }
  return found;
}

void each_block(const Block& block, const std::function<void(const Block&)>& visit) {
  for (const auto& child : block.children()) {
    visit(*child);
    each_block(*child, visit);
  }
}

CommandResult scan(const std::string& binary, const std::string& function,
                   const std::string& output) {
  return run_command({ZEMLO_CLIENT, "scan", binary, function, output});
}

class LoopPlaces : public ::testing::TestWithParam<const char*> {};

TEST_P(LoopPlaces, EveryLoopBlockNamesTheFunctionAndLineOfItsFor) {
  const Places marks = marked_fors();
  ASSERT_EQ(marks.size(), 6u) << "the marks of " << kSource;
  TempDir dir;
  const std::string binary = program(GetParam());
  const std::string loops = dir / "loops.txt";
  const CommandResult scanned = scan(binary, "*", loops);
  ASSERT_EQ(scanned.status, 0) << scanned.err;
  ASSERT_TRUE(std::filesystem::exists(loops + ".latches"));
  const Collected got = collect(dir / "result", loops, {binary, "40"});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  ASSERT_FALSE(got.result_file.empty()) << got.run.err;

  const std::vector<Fields> places = string_records(got.result_file, "zloc");
  const std::regex name(R"(s loop [0-9a-f]+ in (\w+) at ([^:]+):(\d+) \(.*\))");
  Places named;
  size_t blocks = 0;
  each_block(*got.root, [&](const Block& block) {
    SCOPED_TRACE(block.name());
    std::smatch match;
    ASSERT_TRUE(std::regex_match(block.name(), match, name));
    EXPECT_EQ(match[2], kSource);
    named.insert({match[1], std::stoi(match[3])});
    ++blocks;
    // The place record agrees with the name, and says where the kernel's
    // code was inlined.
    const Fields* place = record_of(places, block);
    ASSERT_NE(place, nullptr);
    EXPECT_EQ(place->at("function"), match[1].str());
    EXPECT_EQ(place->at("line"), match[3].str());
    const bool inlined = match[1] == "kernel" && std::string(GetParam()) == "loop_places_inlined";
    EXPECT_EQ(place->count("inlined-into") ? place->at("inlined-into") : "", inlined ? "main" : "");
  });
  EXPECT_EQ(named, marks);
  EXPECT_EQ(blocks, heads(loops).size()) << "every loop ran, each once under its parent";
}

INSTANTIATE_TEST_SUITE_P(Builds, LoopPlaces,
                         ::testing::Values("loop_places_inlined", "loop_places_noinline"));

std::set<std::string> block_names(const Block& root) {
  std::set<std::string> names;
  each_block(root, [&](const Block& block) { names.insert(block.name()); });
  return names;
}

// The latches file is the user's to edit or to leave behind: lines that are
// not latches, or that name another loop's head, are passed over, and the
// loops are named by their heads as without the file.
TEST(LoopPlacesLatchesFile, DamagedOrStaleLinesNameNothing) {
  TempDir dir;
  const std::string binary = program("loop_places_inlined");
  const std::string loops = dir / "loops.txt";
  ASSERT_EQ(scan(binary, "*", loops).status, 0);
  std::filesystem::remove(loops + ".latches");
  const Collected by_heads = collect(dir / "heads", loops, {binary, "40"});
  ASSERT_FALSE(by_heads.result_file.empty()) << by_heads.run.err;

  const std::string first_head = *heads(loops).begin();
  write_file(loops + ".latches",
             "# damaged\n"
             "0 " +
                 first_head +
                 "1 0x1\n"                       // another head
                 "1 0x12 0x10000000000000000\n"  // 17 digits
                 "2 0x12\n"                      // cut short
                 "x 0x1 0x2\n" +
                 std::string(100000, '7') +
                 "\n"                 // not a number; too long
                 "3 0X1 0x2\n\n\r\n"  // upper-case prefix, empty lines
                 "4 0x1 0x2");        // no line end
  const Collected damaged = collect(dir / "damaged", loops, {binary, "40"});
  ASSERT_EQ(damaged.run.status, 0) << damaged.run.err;
  ASSERT_FALSE(damaged.result_file.empty()) << damaged.run.err;
  EXPECT_EQ(block_names(*damaged.root), block_names(*by_heads.root));
  EXPECT_NE(tool_logs(dir / "damaged").find("lines passed over"), std::string::npos);
}

// `scan <program> kernel` writes every loop of the kernel, inlined into main
// or not, each placed at its `for`.
TEST(LoopPlacesOfAFunction, EveryLoopOfTheInlinedCopyAndItsForLines) {
  Places kernel_marks;
  for (const auto& mark : marked_fors()) {
    if (mark.first == "kernel") kernel_marks.insert(mark);
  }
  TempDir dir;
  for (const char* build : {"loop_places_inlined", "loop_places_noinline"}) {
    SCOPED_TRACE(build);
    const CommandResult scanned = scan(program(build), "kernel", dir / "kernel.txt");
    ASSERT_EQ(scanned.status, 0) << scanned.err;
    const std::regex said(R"(zemloclient: loop ([0-9a-f]+) in (\w+) at ([^:]+):(\d+))");
    Places placed;
    size_t lines = 0;
    std::istringstream err(scanned.err);
    for (std::string line; std::getline(err, line);) {
      std::smatch match;
      if (!std::regex_match(line, match, said)) continue;
      EXPECT_EQ(match[1], std::to_string(lines));
      EXPECT_EQ(match[3], kSource);
      placed.insert({match[2], std::stoi(match[4])});
      ++lines;
    }
    EXPECT_EQ(placed, kernel_marks) << scanned.err;
    EXPECT_EQ(lines, heads(dir / "kernel.txt").size()) << scanned.err;
  }
}

// The stripped copy's loops are found from its unwind table: the same heads
// as the file it was stripped from, and the collector watches them.
TEST(LoopPlacesStripped, SameLoopsAsTheUnstrippedFileAndWatched) {
  TempDir dir;
  const CommandResult whole = scan(program("loop_places_inlined"), "*", dir / "whole.txt");
  ASSERT_EQ(whole.status, 0) << whole.err;
  const CommandResult stripped = scan(program("loop_places_stripped"), "*", dir / "stripped.txt");
  ASSERT_EQ(stripped.status, 0) << stripped.err;
  EXPECT_NE(stripped.err.find("without a symbol, found from the unwind table"), std::string::npos)
      << stripped.err;
  EXPECT_FALSE(heads(dir / "stripped.txt").empty());
  EXPECT_EQ(heads(dir / "stripped.txt"), heads(dir / "whole.txt"));

  const Collected got =
      collect(dir / "result", dir / "stripped.txt", {program("loop_places_stripped"), "40"});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  ASSERT_FALSE(got.result_file.empty()) << got.run.err;
  size_t blocks = 0;
  each_block(*got.root, [&](const Block& block) {
    EXPECT_EQ(block.name().rfind("s loop ", 0), 0u) << block.name();
    ++blocks;
  });
  EXPECT_EQ(blocks, heads(dir / "stripped.txt").size());
}

// A file without symbols, debug information or unwind table: scan says why
// it finds no function instead of only counting none.
TEST(LoopPlacesStripped, AFileThatNamesNoFunctionIsExplained) {
  TempDir dir;
  const std::string bare = dir / "bare";
  const CommandResult copied =
      run_command({"/usr/bin/objcopy", "--strip-all", "--remove-section=.eh_frame",
                   "--remove-section=.eh_frame_hdr", program("loop_places_inlined"), bare});
  ASSERT_EQ(copied.status, 0) << copied.err;
  const CommandResult scanned = scan(bare, "*", dir / "loops.txt");
  EXPECT_EQ(scanned.status, 0);
  EXPECT_EQ(scanned.err,
            "zemloclient: 0 loops in 0 functions\n"
            "zemloclient: bare names no function: it has no symbol table (it is stripped), no "
            "debug information and no unwind table (.eh_frame); scan a build that keeps its "
            "symbols, or install its debug symbols (Debian: its -dbgsym package)\n");
}

}  // namespace
}  // namespace zemlo::testing
