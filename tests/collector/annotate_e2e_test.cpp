// Programs that mark their own tasks and sites (zemlo/annotate.h and the
// runtime library libqelnotify.so), run through the real `zemloclient
// collect`; the result files are read with the project's own loader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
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

  // Each region is named with the line of the program that begins it.
  auto named = [](const char* prefix, const char* begin) {
    return std::string(prefix) +
           " at annotated_regions.c:" + std::to_string(source_line("annotated_regions.c", begin));
  };
  const Block& phase = *root.children()[0];
  EXPECT_EQ(phase.name(), named("t phase", "zemlo_task_begin(\"phase\")"));
  EXPECT_EQ(phase.type(), kTask);
  EXPECT_EQ(phase.instances(), 1u);
  ASSERT_EQ(phase.children().size(), 2u);
  const Block& step = *phase.children()[0];
  const Block& tail = *phase.children()[1];
  EXPECT_EQ(step.name(), named("s step", "zemlo_site_begin(\"step\")"));
  EXPECT_EQ(step.type(), kSite);
  expect_spin_region(step, 3, 100);
  EXPECT_EQ(tail.name(), named("s tail", "zemlo_site_begin(\"tail\")"));
  // tail also runs the walk: 512 rounds of a load, an add, a compare and a
  // jump, plus a few instructions around it.
  EXPECT_GE(tail.instructions(), 2001u + 512 * 3);
  EXPECT_LT(tail.instructions(), 2001u + 512 * 6);
  EXPECT_GT(phase.instructions(), step.instructions() + tail.instructions());

  const Block& solo = *root.children()[1];
  EXPECT_EQ(solo.name(), named("s solo", "zemlo_site_begin(\"solo\")"));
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
  EXPECT_EQ(without_source(phase.name()), "t phase");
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
  EXPECT_EQ(without_source(shared.name()), "s shared");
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
  EXPECT_EQ(without_source(run.name()), "t run");
  ASSERT_EQ(run.children().size(), 1u);
  EXPECT_EQ(without_source(run.children()[0]->name()), "s attempt");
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
  EXPECT_EQ(without_source(task.name()), "t ffi task");
  ASSERT_EQ(task.children().size(), 1u);
  EXPECT_EQ(without_source(task.children()[0]->name()), "s ffi site");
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

// The words of each request that the program stores for the tool are not
// the program's accesses: a site around code that touches no memory has no
// accesses at all (it had the end requests' 400 stores of 16 bytes).
TEST(AnnotateTest, TheRequestsThemselvesAreNotMeasured) {
  TempDir dir;
  const Collected got = collect(dir / "result", "", {test_program("annotated_loops"), "quiet"});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  ASSERT_EQ(got.root->children().size(), 1u);
  const Block& quiet = *got.root->children()[0];
  EXPECT_EQ(without_source(quiet.name()), "s quiet");
  EXPECT_EQ(quiet.instances(), 200u);
  EXPECT_TRUE(quiet.maps().empty());
  const std::vector<Fields> stats = string_records(got.result_file, "zbst");
  const Fields* figures = record_of(stats, quiet);
  ASSERT_NE(figures, nullptr);
  EXPECT_EQ(figures->at("loads"), "0");
  EXPECT_EQ(figures->at("stores"), "0");
}

Collected collect_loops_of_work(const TempDir& dir) {
  const std::string binary = test_program("annotated_loops");
  const CommandResult scanned =
      run_command({ZEMLO_CLIENT, "scan", binary, "work", dir / "loops.txt"});
  EXPECT_EQ(scanned.status, 0) << scanned.err;
  return collect(dir / "result", dir / "loops.txt", {binary, "exit"});
}

// work() begins a task in its loop's third round and ends it only after the
// loop: the loop's exit ends the loop's instance and the task with it (and
// says so in the log); the rounds after the task began stay in the same
// instance, and the code after the loop counts in neither.
TEST(AnnotateTest, ALoopExitEndsItsInstanceAndTheRegionsBegunInside) {
  TempDir dir;
  const Collected got = collect_loops_of_work(dir);
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  const Block* loop = child_named(*got.root, "s loop 0 in work at annotated_loops.c:");
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->instances(), 2u);
  // Six rounds of spin(10) and a little more per call; the spin(100000)
  // after the second call is the root's.
  EXPECT_LT(loop->instructions(), 1000u);
  const Block* inside = child_named(*loop, "t inside");
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(inside->instances(), 2u);
  EXPECT_EQ(child_named(*inside, "s loop 0 "), nullptr) << "the loop was opened again";
  for (const auto& child : got.root->children())
    EXPECT_EQ(child->name().rfind("t inside", 0), std::string::npos)
        << "the task outlived the loop";
  const std::string log = tool_logs(dir / "result");
  const std::string closed = "task \"inside\" closed by the exit of loop 0 in work at";
  const size_t first = log.find(closed);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(closed, first + 1), std::string::npos) << log;
  EXPECT_NE(log.find("ended a task with none open; ignored"), std::string::npos) << log;
}

// The function and line addr2line gives for an address of the program
// (the innermost inlined function, as without -i).
struct SourcePlace {
  std::string function;
  int line = 0;
};
SourcePlace addr2line(const std::string& binary, const std::string& address) {
  std::istringstream out(command_output("addr2line -f -e " + binary + " " + address));
  SourcePlace place;
  std::string where;
  std::getline(out, place.function);
  std::getline(out, where);
  const size_t colon = where.rfind(':');
  if (colon != std::string::npos) place.line = std::atoi(where.c_str() + colon + 1);
  return place;
}

// The latch scan wrote beside the loop file for loop `number` (as the loop
// file writes it), or the head `address` when it wrote none.
std::string named_address(const TempDir& dir, const std::string& number,
                          const std::string& address) {
  std::istringstream lines(read_file(dir / "loops.txt.latches"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string n, head, latch;
    if (fields >> n >> head >> latch && n == number && head == address) return latch;
  }
  return address;
}

// Loops are named by the line of their latch (the jump back, which holds
// the `for` line of a rotated loop) as scan chose it, regions by the line
// that begins them, and the callstacks kept for regions are written
// symbolized: the report needs neither the binary nor its debug
// information.
TEST(AnnotateTest, PlacesAndCallstacksAreSymbolizedAtCollection) {
  TempDir dir;
  const Collected got = collect_loops_of_work(dir);
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  const std::string binary = test_program("annotated_loops");
  const std::vector<Fields> places = string_records(got.result_file, "zloc");
  const Block* loop = child_named(*got.root, "s loop 0 in work");
  ASSERT_NE(loop, nullptr);
  std::vector<const Block*> loops = {loop};
  for (const auto& child : got.root->children())
    if (child->name().rfind("s loop ", 0) == 0 && child.get() != loop) loops.push_back(child.get());
  for (const Block* block : loops) {
    SCOPED_TRACE(block->name());
    const Fields* place = record_of(places, *block);
    ASSERT_NE(place, nullptr);
    // The loops of spin(), which the compiler inlined into work(), are in
    // spin; the symbol around them is work.
    const std::string number = block->name().substr(7, block->name().find(' ', 7) - 7);
    const SourcePlace source = addr2line(binary, named_address(dir, number, place->at("address")));
    ASSERT_GT(source.line, 0);
    EXPECT_EQ(place->at("line"), std::to_string(source.line));
    EXPECT_EQ(place->at("function"), source.function);
    EXPECT_EQ(place->at("symbol"), "work");
    EXPECT_EQ(place->at("module"), binary);
    EXPECT_EQ(std::filesystem::path(place->at("file")).filename(), "annotated_loops.c");
    EXPECT_NE(block->name().find(" in " + source.function +
                                 " at annotated_loops.c:" + std::to_string(source.line) +
                                 " (annotated_loops+" + place->at("address") + ")"),
              std::string::npos);
  }
  // The loop file's first loop begins where the first loop block says.
  const std::string loop_file = read_file(dir / "loops.txt");
  EXPECT_NE(loop_file.find(" " + record_of(places, *loop)->at("address") + " 0\n"),
            std::string::npos)
      << loop_file;

  const Block* inside = child_named(*loop, "t inside");
  ASSERT_NE(inside, nullptr);
  const int begin_line = source_line("annotated_loops.c", "zemlo_task_begin(\"inside\")");
  EXPECT_EQ(inside->name(), "t inside at annotated_loops.c:" + std::to_string(begin_line));
  const Fields* place = record_of(places, *inside);
  ASSERT_NE(place, nullptr);
  EXPECT_EQ(place->at("line"), std::to_string(begin_line));
  EXPECT_EQ(place->at("function"), "work");

  // Every callstack entry has its frame; the first two are the task's begin
  // in work and work's call in main.
  const std::vector<Fields> frames = string_records(got.result_file, "zfrm");
  ASSERT_GE(inside->callstack().size(), 2u);
  std::vector<const Fields*> found;
  for (const CallstackEntry& entry : inside->callstack()) {
    std::ostringstream address;
    address << "0x" << std::hex << entry.value64;
    const Fields* frame = nullptr;
    for (const Fields& f : frames)
      if (f.at("module") == std::to_string(entry.value32) && f.at("address") == address.str())
        frame = &f;
    ASSERT_NE(frame, nullptr) << address.str();
    found.push_back(frame);
  }
  EXPECT_EQ(found[0]->at("function"), "work");
  EXPECT_EQ(found[0]->at("line"), std::to_string(begin_line));
  EXPECT_EQ(found[1]->at("function"), "main");
  EXPECT_EQ(found[1]->at("line"), std::to_string(source_line("annotated_loops.c", "work(6, 2);")));
  EXPECT_EQ(std::filesystem::path(found[1]->at("file")).filename(), "annotated_loops.c");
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
