// Programs that mark their own tasks and sites (zemlo/annotate.h and the
// runtime library libqelnotify.so), run through the real `zemloclient
// collect`; the result files are read with the project's own loader.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "collected.h"
#include "resultfile/reader.h"

namespace zemlo::testing {
namespace {

constexpr int kSite = 0;
constexpr int kTask = 1;

// spin(n) in the programs runs 2n + 1 instructions; a region adds the few
// instructions of its end request and of the code around the call.
constexpr uint64_t kRequestOverhead = 24;

void expect_spin_region(const Block& block, uint64_t instances, uint64_t n) {
  SCOPED_TRACE(block.name());
  EXPECT_EQ(block.instances(), instances);
  // Every instance runs the same code, so the count divides evenly.
  ASSERT_EQ(block.instructions() % instances, 0u) << block.instructions();
  const uint64_t each = block.instructions() / instances;
  EXPECT_GE(each, 2 * n + 1);
  EXPECT_LT(each, 2 * n + 1 + kRequestOverhead);
}

// The module table the tool writes as string records keyed "zmod".
std::map<uint32_t, std::string> module_records(const std::string& file) {
  struct Modules : zemlorw1::reader_callback_t {
    std::map<uint32_t, std::string> found;
    void on_string_record(const uint8_t* key, const char* text) override {
      if (std::memcmp(key, "zmod", 4) != 0) return;
      char* end = nullptr;
      const unsigned long number = std::strtoul(text, &end, 10);
      if (end && *end == ' ') found[static_cast<uint32_t>(number)] = end + 1;
    }
  } modules;
  zemlorw1::read_result_file(&modules, file.c_str(), nullptr, nullptr);
  return modules.found;
}

TEST(AnnotateTest, TasksAndSitesNestAsWrittenWithExactCounts) {
  TempDir dir;
  const Collected got = collect(dir / "result", "", {test_program("annotated_regions")});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  ASSERT_FALSE(got.result_file.empty()) << got.run.err;
  const Block& root = *got.root;
  ASSERT_EQ(root.children().size(), 2u);

  const Block& phase = *root.children()[0];
  EXPECT_EQ(phase.name(), "t phase");
  EXPECT_EQ(phase.type(), kTask);
  EXPECT_EQ(phase.instances(), 1u);
  ASSERT_EQ(phase.children().size(), 2u);
  const Block& step = *phase.children()[0];
  const Block& tail = *phase.children()[1];
  EXPECT_EQ(step.name(), "s step");
  EXPECT_EQ(step.type(), kSite);
  expect_spin_region(step, 3, 100);
  EXPECT_EQ(tail.name(), "s tail");
  // tail also runs the walk: 512 rounds of a load, an add, a compare and a
  // jump, plus a few instructions around it.
  EXPECT_GE(tail.instructions(), 2001u + 512 * 3);
  EXPECT_LT(tail.instructions(), 2001u + 512 * 6);
  EXPECT_GT(phase.instructions(), step.instructions() + tail.instructions());

  const Block& solo = *root.children()[1];
  EXPECT_EQ(solo.name(), "s solo");
  expect_spin_region(solo, 1, 10);
  EXPECT_TRUE(solo.children().empty());

  // The regions' maps are kept like loops' maps: tail's walk of the 4 KiB
  // buffer is one row of 64 cells of 64 bytes, 8 loads each.
  const uint64_t buffer = std::stoull(got.run.out.substr(got.run.out.find("0x")), nullptr, 16);
  const HitMap* map = map_of(tail, 8);
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->side(), 64u);
  uint32_t row = 0;
  while (row < 64 && map->edge_list_1()[row] != buffer) ++row;
  ASSERT_LT(row, 64u) << "no row starts at the buffer";
  for (uint32_t col = 0; col < 64; ++col) EXPECT_EQ(map->cell(row, col), 8u) << "column " << col;
  // The parent's maps hold its children's accesses.
  EXPECT_GE(map_of(phase, 8)->hits(), map->hits());

  // Callstacks of the first instance: the region's place in main, then the
  // calls that lead there, module-relative and naming the program's module.
  const std::map<uint32_t, std::string> modules = module_records(got.result_file);
  for (const Block* block : {&phase, &step, &tail, &solo}) {
    SCOPED_TRACE(block->name());
    ASSERT_GE(block->callstack().size(), 2u);
    const CallstackEntry& place = block->callstack()[0];
    ASSERT_TRUE(modules.count(place.value32)) << place.value32;
    EXPECT_EQ(modules.at(place.value32), test_program("annotated_regions"));
    EXPECT_LT(place.value64, 0x100000u);  // relative, not a run-time address
  }
  EXPECT_TRUE(root.callstack().empty());
}

TEST(AnnotateTest, UnbalancedEndsAndAnExitInsideATaskAreLoggedAndTheTreeStaysWhole) {
  TempDir dir;
  const Collected got =
      collect(dir / "result", "", {test_program("annotated_regions"), "unbalanced"});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  ASSERT_FALSE(got.result_file.empty()) << got.run.err;
  ASSERT_EQ(got.root->children().size(), 1u);
  const Block& phase = *got.root->children()[0];
  EXPECT_EQ(phase.name(), "t phase");
  ASSERT_EQ(phase.children().size(), 2u);
  expect_spin_region(*phase.children()[0], 3, 100);
  const std::string log = tool_logs(dir / "result");
  EXPECT_NE(log.find("ended a site with none open; ignored"), std::string::npos) << log;
  EXPECT_NE(log.find("exited inside task \"phase\""), std::string::npos) << log;
}

TEST(AnnotateTest, ASiteEnteredFromFourThreadsIsOneBlock) {
  TempDir dir;
  const Collected got = collect(dir / "result", "", {test_program("annotated_threads")});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  ASSERT_EQ(got.root->children().size(), 1u);
  const Block& shared = *got.root->children()[0];
  EXPECT_EQ(shared.name(), "s shared");
  EXPECT_EQ(shared.instances(), 20u);
  EXPECT_EQ(shared.instructions() % 20, 0u);
  EXPECT_TRUE(shared.children().empty());
}

TEST(AnnotateTest, ScopeGuardsCloseASiteLeftByAnException) {
  TempDir dir;
  const Collected got = collect(dir / "result", "", {test_program("annotated_scopes")});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  EXPECT_EQ(got.run.out.find("1 failed\n") != std::string::npos, true) << got.run.out;
  ASSERT_EQ(got.root->children().size(), 1u);
  const Block& run = *got.root->children()[0];
  EXPECT_EQ(run.name(), "t run");
  ASSERT_EQ(run.children().size(), 1u);
  EXPECT_EQ(run.children()[0]->name(), "s attempt");
  EXPECT_EQ(run.children()[0]->instances(), 4u);
  const std::string log = tool_logs(dir / "result");
  EXPECT_EQ(log.find("none open"), std::string::npos) << log;
  EXPECT_EQ(log.find("exited inside"), std::string::npos) << log;
}

// collect names the runtime library in ORVANE_LIBQELNOTIFY64; a program
// that loads it from there reports its regions like one using the header,
// with the caller's place, not the library's, in the callstack.
TEST(AnnotateTest, TheRuntimeLibraryLoadedFromTheVariableReportsRegions) {
  TempDir dir;
  const Collected got = collect(dir / "result", "", {test_program("annotated_dlopen")});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  ASSERT_EQ(got.root->children().size(), 1u);
  const Block& task = *got.root->children()[0];
  EXPECT_EQ(task.name(), "t ffi task");
  ASSERT_EQ(task.children().size(), 1u);
  EXPECT_EQ(task.children()[0]->name(), "s ffi site");
  EXPECT_EQ(task.children()[0]->instances(), 2u);
  const std::map<uint32_t, std::string> modules = module_records(got.result_file);
  ASSERT_FALSE(task.callstack().empty());
  EXPECT_EQ(modules.at(task.callstack()[0].value32), test_program("annotated_dlopen"));
}

// Outside the tool the annotations do nothing: the program prints what the
// same program without them prints.
TEST(AnnotateTest, NativeRunMatchesTheProgramWithoutAnnotations) {
  const CommandResult annotated = run_command({test_program("annotated_regions")});
  const CommandResult plain = run_command({test_program("annotated_regions_plain")});
  ASSERT_EQ(annotated.status, 0);
  ASSERT_EQ(plain.status, 0);
  auto total = [](const std::string& out) { return out.substr(out.find("total")); };
  EXPECT_EQ(total(annotated.out), total(plain.out));
  EXPECT_EQ(annotated.err, "");
}

TEST(AnnotateTest, ThirtyTwoBitRegions) {
  const std::string binary = test_program("annotated_regions32");
  if (run_command({binary}).status != 0) {
    GTEST_SKIP() << "this kernel cannot run 32-bit programs, so the 32-bit annotations are not run";
  }
  TempDir dir;
  const Collected got = collect(dir / "result", "", {binary});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  ASSERT_EQ(got.root->children().size(), 2u);
  ASSERT_EQ(got.root->children()[0]->children().size(), 2u);
  expect_spin_region(*got.root->children()[0]->children()[0], 3, 100);
}

}  // namespace
}  // namespace zemlo::testing
