// Which loops diff and merge take for the same loop: two real builds, the
// second without one function's loops and one loop of another, collected by
// the real collector (tests/compare/programs/loop_removed.c); and files the
// tests write for what a build of this machine cannot show reliably (an
// inlined copy, lines that moved).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "collected.h"
#include "compare_e2e.h"
#include "model/result_loader.h"
#include "support/files.h"

namespace zemlo::testing {
namespace {

// The blocks of a diff --csv, by name: status, and a measure before/after.
struct Listed {
  std::string status, before, after;
};

std::map<std::string, Listed> listed_blocks(const std::string& csv,
                                            const std::string& measure = "accesses") {
  std::map<std::string, Listed> blocks;
  const auto records = parse_csv(csv);
  for (size_t i = 1; i < records.size(); ++i) {
    const auto& r = records[i];
    if (r.size() != 11 || r[5] != measure) continue;
    blocks[r[4]] = {r[1], r[6], r[7]};
  }
  return blocks;
}

// The loop's function and line, from "s loop <n> in <f> at <file>:<line> (...)".
std::string function_and_line(const std::string& name) {
  const size_t in = name.find(" in ");
  const size_t open = name.rfind(" (");
  return in == std::string::npos ? name : name.substr(in + 4, open - in - 4);
}

// Every function's loops: scan numbers the loops of the whole file.
struct LoopRemovedNames {
  static constexpr const char* kFirst = "loop_removed_first";
  static constexpr const char* kSecond = "loop_removed_second";
  static constexpr const char* kFunction = "*";
  static constexpr const char* kOptions = "";
};

using LoopRemoved = CollectedBuilds<LoopRemovedNames>;

// Every loop the second build still has is matched, with the same accesses,
// although its number and address changed; the removed ones are only in the
// first file, and the gate does not fire for any other loop.
TEST_F(LoopRemoved, OnlyTheRemovedLoopsDiffer) {
  const CommandResult r = run_client({"diff", first_, second_, "--csv", "--fail-above=20"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::map<std::string, Listed> blocks = listed_blocks(r.out);
  std::set<std::string> matched, before_only, after_only;
  size_t renumbered = 0;
  for (const auto& [name, block] : blocks) {
    if (!name.starts_with("s loop ")) continue;
    const std::string place = function_and_line(name);
    if (block.status == "matched") {
      matched.insert(place);
      EXPECT_EQ(block.before, block.after) << name;
    } else {
      (block.status == "before-only" ? before_only : after_only).insert(place);
    }
  }
  // The loops of the second build, by their place: each matched.
  const std::unique_ptr<Block> first = std::make_unique<Block>();
  const std::unique_ptr<Block> second = std::make_unique<Block>();
  ASSERT_TRUE(load_result_file(*first, first_));
  ASSERT_TRUE(load_result_file(*second, second_));
  std::set<std::string> first_names;
  for (const auto& child : first->children()) first_names.insert(child->name());
  size_t loops = 0;
  for (const auto& child : second->children()) {
    if (!child->name().starts_with("s loop ")) continue;
    ++loops;
    EXPECT_TRUE(matched.count(function_and_line(child->name()))) << child->name();
    renumbered += first_names.count(child->name()) == 0;
  }
  EXPECT_GE(loops, 4u);
  EXPECT_GT(renumbered, 0u) << "the loops after the removed ones have other numbers";
  EXPECT_TRUE(after_only.empty()) << r.out;
  // The loops whose for lines the source marks: first's second loop and
  // middle's nest.
  std::set<std::string> removed;
  std::ifstream source(ZEMLO_SOURCE_DIR "/tests/compare/programs/loop_removed.c");
  std::string line;
  for (int number = 1; std::getline(source, line); ++number) {
    if (line.find("/* removed */") == std::string::npos) continue;
    removed.insert((removed.empty() ? "first" : "middle") + std::string(" at loop_removed.c:") +
                   std::to_string(number));
  }
  ASSERT_EQ(removed.size(), 3u);
  EXPECT_EQ(before_only, removed) << r.out;
  EXPECT_EQ(r.err.find("paired by nest position"), std::string::npos) << r.err;
}

// A block of the files the tests write: a loop named as the collector names
// it, with its place record.
struct Loop {
  uint32_t id, parent;
  std::string number, function, file;
  int line;
  std::string inlined_into;  // empty: not inlined
  uint64_t work;             // instructions
};

std::string loop_name(const Loop& loop, uint64_t address) {
  std::ostringstream name;
  name << "s loop " << loop.number << " in " << loop.function << " at "
       << loop.file.substr(loop.file.rfind('/') + 1) << ":" << loop.line << " (app+0x" << std::hex
       << address << ")";
  return name.str();
}

// Writes a result file of `loops` below the root, each with a zloc record.
void write_loops(const std::string& path, const std::vector<Loop>& loops, uint64_t base) {
  std::vector<tools::BlockSpec> blocks = {{1, 0, 0, "root", 1, 1000, {}, {}}};
  std::vector<std::pair<std::string, std::string>> records;
  for (const Loop& loop : loops) {
    const uint64_t address = base + 16 * loop.id;
    blocks.push_back({loop.id, loop.parent, 0, loop_name(loop, address), 1, loop.work, {}, {}});
    std::ostringstream place;
    place << "block=" << loop.id << "\nfunction=" << loop.function << "\nfile=" << loop.file
          << "\nline=" << loop.line << "\nmodule=/bin/app\naddress=0x" << std::hex << address;
    if (!loop.inlined_into.empty()) place << "\ninlined-into=" << loop.inlined_into;
    records.push_back({"zloc", place.str()});
  }
  write_result(path, blocks, records);
}

// The build that inlines `kernel` into `main`, and the one that does not:
// other numbers, other addresses, siblings in another order, the file named
// with or without its folder; every loop is matched.
TEST(LoopsByPlace, InlinedAndNotInlinedBuildsMatchLoopForLoop) {
  TempDir dir;
  const std::vector<Loop> apart = {
      {2, 1, "0", "main", "/src/k.c", 30, "", 10},
      {3, 1, "1", "kernel", "/src/k.c", 8, "", 400},
      {4, 3, "2", "kernel", "/src/k.c", 9, "", 300},
      {5, 4, "3", "kernel", "/src/k.c", 10, "", 200},
      {6, 1, "4", "kernel", "/src/k.c", 14, "", 100},
  };
  const std::vector<Loop> inlined = {
      {2, 1, "5", "kernel", "k.c", 14, "main", 100}, {3, 1, "1", "kernel", "k.c", 8, "main", 400},
      {4, 3, "3", "kernel", "k.c", 9, "main", 300},  {5, 4, "2", "kernel", "k.c", 10, "main", 200},
      {6, 1, "0", "main", "k.c", 30, "", 10},
  };
  write_loops(dir / "apart.zres", apart, 0x1000);
  write_loops(dir / "inlined.zres", inlined, 0x4000);
  const CommandResult r =
      run_client({"diff", dir / "apart.zres", dir / "inlined.zres", "--csv", "--fail-above=0"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::map<std::string, Listed> blocks = listed_blocks(r.out, "instructions");
  EXPECT_EQ(blocks.size(), 6u) << r.out;  // the root and five loops, each once
  for (const auto& [name, block] : blocks) {
    EXPECT_EQ(block.status, "matched") << name;
    EXPECT_EQ(block.before, block.after) << name;
  }
  EXPECT_EQ(r.err, "");
}

// An interchange that moved the inner loops' lines: the nest pairs by nest
// position, and both commands say which loops they paired so.
TEST(LoopsByPlace, MovedLinesPairByNestPositionAndSaySo) {
  TempDir dir;
  write_loops(dir / "before.zres",
              {{2, 1, "0", "gemm", "g.c", 10, "", 40},
               {3, 2, "1", "gemm", "g.c", 11, "", 30},
               {4, 3, "2", "gemm", "g.c", 12, "", 20}},
              0x1000);
  write_loops(dir / "after.zres",
              {{2, 1, "0", "gemm", "g.c", 10, "", 40},
               {3, 2, "1", "gemm", "g.c", 13, "", 30},
               {4, 3, "2", "gemm", "g.c", 15, "", 20}},
              0x1000);
  const CommandResult text = run_client({"diff", dir / "before.zres", dir / "after.zres"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("4 blocks in both files, 0 only in the first, 0 only in the second"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  block 3 -> 3, in loop 0 in gemm at g.c:10 (app+0x1020); paired by "
                          "nest position, its line moved: before, loop 1 in gemm at g.c:11 "
                          "(app+0x1030)\n"),
            std::string::npos)
      << text.out;

  const CommandResult csv = run_client({"diff", dir / "before.zres", dir / "after.zres", "--csv"});
  EXPECT_EQ(csv.status, 0);
  EXPECT_EQ(csv.err,
            "zemloclient: paired by nest position, its line moved: loop 1 in gemm at g.c:11 "
            "(app+0x1030) -> loop 1 in gemm at g.c:13 (app+0x1030)\n"
            "zemloclient: paired by nest position, its line moved: loop 2 in gemm at g.c:12 "
            "(app+0x1040) -> loop 2 in gemm at g.c:15 (app+0x1040)\n");

  const std::string merged = dir / "merged.zres";
  const CommandResult merge =
      run_client({"merge", merged, dir / "before.zres", dir / "after.zres"});
  EXPECT_EQ(merge.status, 0) << merge.err;
  EXPECT_EQ(merge.err, "zemloclient: " + std::string(dir / "after.zres") +
                           ": paired by nest position, its line moved: loop 1 in gemm at g.c:13 "
                           "(app+0x1030) -> loop 1 in gemm at g.c:11 (app+0x1030)\n"
                           "zemloclient: " +
                           std::string(dir / "after.zres") +
                           ": paired by nest position, its line moved: loop 2 in gemm at g.c:15 "
                           "(app+0x1040) -> loop 2 in gemm at g.c:12 (app+0x1040)\n");
  const std::unique_ptr<Block> root = std::make_unique<Block>();
  ASSERT_TRUE(load_result_file(*root, merged));
  const Block* inner = root.get();
  for (int depth = 0; depth < 3; ++depth) {
    ASSERT_EQ(inner->children().size(), 1u) << depth;
    inner = inner->children()[0].get();
    EXPECT_EQ(inner->instances(), 2u) << inner->name();
  }
}

// merge of a build and one with a loop removed above another in the same
// function: the removed loop holds the first file's counts only, the one
// below it, whose line moved, both files' counts.
TEST(LoopsByPlace, MergeKeepsARemovedLoopApart) {
  TempDir dir;
  write_loops(dir / "a.zres",
              {{2, 1, "0", "f", "a.c", 4, "", 10},
               {3, 1, "1", "f", "a.c", 10, "", 20},
               {4, 1, "2", "f", "a.c", 16, "", 30}},
              0x1000);
  write_loops(dir / "b.zres",
              {{2, 1, "0", "f", "a.c", 4, "", 10}, {3, 1, "1", "f", "a.c", 12, "", 30}}, 0x1000);
  const std::string merged = dir / "merged.zres";
  const CommandResult r = run_client({"merge", merged, dir / "a.zres", dir / "b.zres"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::unique_ptr<Block> root = std::make_unique<Block>();
  ASSERT_TRUE(load_result_file(*root, merged));
  std::map<std::string, uint64_t> instances;
  for (const auto& child : root->children())
    instances[function_and_line(child->name())] = child->instances();
  EXPECT_EQ(instances, (std::map<std::string, uint64_t>{
                           {"f at a.c:4", 2}, {"f at a.c:10", 1}, {"f at a.c:16", 2}}));
}

}  // namespace
}  // namespace zemlo::testing
