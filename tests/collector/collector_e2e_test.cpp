// Runs small programs of our own through the real pipeline: `zemloclient
// scan` writes the loop file, `zemloclient collect` runs the program under
// brax, Valgrind and the zemlo tool, and the result file is read with the
// project's own loader. The loops are written in assembly (programs/
// kernels.S), so every instance and instruction count is known exactly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "collected.h"
#include "model/result_loader.h"

namespace zemlo::testing {
namespace {

std::string program(const std::string& name) { return test_program(name); }

// Writes the loops of `function` in `binary` into `loops` with the real scan.
void scan(const std::string& binary, const std::string& function, const std::string& loops) {
  const CommandResult r = run_command({ZEMLO_CLIENT, "scan", binary, function, loops});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

struct NestCase {
  const char* program;
  long calls, outer, inner;
};

class NestTest : public ::testing::TestWithParam<NestCase> {};

// zt_nest: the outer loop runs `outer` times 3 + 3 * inner instructions, the
// inner loop `inner` times 3; the inner loop is entered once per outer
// iteration.
TEST_P(NestTest, NestedLoopsHaveExactCounts) {
  const NestCase& c = GetParam();
  TempDir dir;
  const std::string binary = program(c.program);
  scan(binary, "zt_nest", dir / "loops.txt");
  const Collected got = collect(
      dir / "result", dir / "loops.txt",
      {binary, "nest", std::to_string(c.calls), std::to_string(c.outer), std::to_string(c.inner)});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  ASSERT_FALSE(got.result_file.empty()) << got.run.err;
  EXPECT_NE(got.run.err.find("brax: result file: " + got.result_file), std::string::npos)
      << got.run.err;

  const Block& root = *got.root;
  EXPECT_EQ(root.name(), "root");
  EXPECT_EQ(root.instances(), 1u);
  ASSERT_EQ(root.children().size(), 1u);
  const Block* outer = child_named(root, "s loop 0 in zt_nest ");
  ASSERT_NE(outer, nullptr) << root.children()[0]->name();
  // The loop's number as the loop file writes it, its function, its line
  // in kernels.S (assembled with -g) and its place in the module.
  EXPECT_TRUE(
      std::regex_match(outer->name(), std::regex("s loop 0 in zt_nest at kernels\\.S:[0-9]+ \\(" +
                                                 std::string(c.program) + "\\+0x[0-9a-f]+\\)")))
      << outer->name();
  EXPECT_EQ(outer->type(), 0);  // Site
  EXPECT_EQ(outer->instances(), static_cast<uint64_t>(c.calls));
  EXPECT_EQ(outer->instructions(), static_cast<uint64_t>(c.calls * c.outer * (3 + 3 * c.inner)));
  ASSERT_EQ(outer->children().size(), 1u);
  const Block* inner = child_named(*outer, "s loop 1 in zt_nest at kernels.S:");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->instances(), static_cast<uint64_t>(c.calls * c.outer));
  EXPECT_EQ(inner->instructions(), static_cast<uint64_t>(c.calls * c.outer * c.inner * 3));
  EXPECT_TRUE(inner->children().empty());
  // Registers only: the loops touch no memory.
  EXPECT_TRUE(outer->maps().empty());
  EXPECT_GT(root.instructions(), outer->instructions());
}

INSTANTIATE_TEST_SUITE_P(PieAndNonPie, NestTest,
                         ::testing::Values(NestCase{"zt_prog_pie", 3, 5, 7},
                                           NestCase{"zt_prog_nopie", 2, 10, 100},
                                           NestCase{"zt_prog_pie", 1, 1, 1}));

// zt_walks reads a 64 KiB buffer aligned to 4 KiB: loop 0 all 8192 8-byte
// words in a row, loop 1 256 words 256 bytes apart. With the default side
// 64, cells are 64 bytes (b = 6) and each row is one 4 KiB chunk.
TEST(CollectorMapsTest, SequentialAndStridedWalksHitTheKnownCells) {
  TempDir dir;
  const std::string binary = program("zt_prog_pie");
  scan(binary, "zt_walks", dir / "loops.txt");
  const long calls = 3;
  const Collected got =
      collect(dir / "result", dir / "loops.txt", {binary, "walk", std::to_string(calls)});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  ASSERT_FALSE(got.result_file.empty());
  const uint64_t buffer = std::stoull(got.run.out.substr(got.run.out.find("0x")), nullptr, 16);
  ASSERT_EQ(buffer % 4096, 0u);

  const Block* seq = child_named(*got.root, "s loop 0 in zt_walks");
  const Block* strided = child_named(*got.root, "s loop 1 in zt_walks");
  ASSERT_NE(seq, nullptr);
  ASSERT_NE(strided, nullptr);
  EXPECT_EQ(seq->instances(), 3u);
  EXPECT_EQ(seq->instructions(), 3u * 8192 * 4);
  EXPECT_EQ(strided->instances(), 3u);
  EXPECT_EQ(strided->instructions(), 3u * 256 * 4);

  for (const Block* block : {seq, strided}) {
    ASSERT_EQ(block->maps().size(), 1u) << block->name();
    const HitMap& map = *block->maps()[0];
    EXPECT_EQ(map.addr_size(), 8u);
    EXPECT_EQ(map.scale_shift(), 3u);  // log2 of the widest access of the block
    ASSERT_EQ(map.side(), 64u);
    for (uint32_t i = 0; i < 64; ++i) {
      EXPECT_EQ(map.edge_list_1()[i], i < 16 ? buffer + 4096 * i : 0) << "row " << i;
      EXPECT_EQ(map.edge_list_2()[i], 64u * i) << "column " << i;
    }
    for (uint32_t row = 0; row < 64; ++row) {
      for (uint32_t col = 0; col < 64; ++col) {
        uint64_t want = 0;
        if (row < 16) want = block == seq ? 8 * calls : (col % 4 == 0 ? calls : 0);
        ASSERT_EQ(map.cell(row, col), want) << block->name() << " row " << row << " col " << col;
      }
    }
  }

  // brax deflates the records: plain, the root's six maps alone take 200 KB.
  EXPECT_LT(std::filesystem::file_size(got.result_file), 64u * 1024);

  // The root holds every access of the run, and all its maps share one
  // layout so that its combined picture is their exact sum.
  const Block& root = *got.root;
  const HitMap* root8 = map_of(root, 8);
  ASSERT_NE(root8, nullptr);
  EXPECT_GE(root8->hits(), seq->maps()[0]->hits() + strided->maps()[0]->hits());
  uint32_t widest = 0;
  for (const auto& map : root.maps()) widest = std::max(widest, map->addr_size());
  for (const auto& map : root.maps()) {
    EXPECT_EQ(1u << map->scale_shift(), widest);
    EXPECT_TRUE(std::equal(map->edge_list_1().begin(), map->edge_list_1().end(),
                           root8->edge_list_1().begin()));
  }
}

// A loop in a shared library, found by the library's path in the loop file.
TEST(CollectorLoopsTest, LoopInASharedLibrary) {
  TempDir dir;
  scan(program("libzt.so"), "zt_lib_walk", dir / "loops.txt");
  const Collected got = collect(dir / "result", dir / "loops.txt", {program("zt_uselib"), "5"});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  const Block* loop = child_named(*got.root, "s loop 0 in zt_lib_walk at lib_kernel.S:");
  ASSERT_NE(loop, nullptr);
  EXPECT_NE(loop->name().find(" (libzt.so+0x"), std::string::npos) << loop->name();
  EXPECT_EQ(loop->instances(), 5u);
  EXPECT_EQ(loop->instructions(), 5u * 1024 * 4);
  const HitMap* map = map_of(*loop, 8);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->hits(), 5u * 1024);
}

// How a loop file may name the library the program loads: through a link
// of another name (as libbz2.so.1.0 names libbz2.so.1.0.4), through a linked
// folder (as /lib names /usr/lib), by a relative path, or as a copy of it
// under another name (the same build ID).
enum class Naming { LinkOfAnotherName, LinkedFolder, RelativePath, CopyOfAnotherName };

struct NamingCase {
  const char* name;
  Naming naming;
};

void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.name; }

class LibraryNamed : public ::testing::TestWithParam<NamingCase> {};

TEST_P(LibraryNamed, ItsLoopsAreWatched) {
  namespace fs = std::filesystem;
  TempDir dir;
  const fs::path library = program("libzt.so");
  std::string named;
  switch (GetParam().naming) {
    case Naming::LinkOfAnotherName:
      named = dir / "libzt.so.1.0";
      fs::create_symlink(library, named);
      break;
    case Naming::LinkedFolder:
      fs::create_directory_symlink(library.parent_path(), dir / "lib");
      named = dir / "lib/libzt.so";
      break;
    case Naming::RelativePath:
      named = fs::relative(library, fs::current_path()).string();
      ASSERT_FALSE(named.starts_with("/")) << named;
      break;
    case Naming::CopyOfAnotherName:
      named = dir / "libcopy.so";
      fs::copy_file(library, named);
      break;
  }
  scan(named, "zt_lib_walk", dir / "loops.txt");
  const Collected got = collect(dir / "result", dir / "loops.txt", {program("zt_uselib"), "5"});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  EXPECT_EQ(got.run.err.find("was loaded"), std::string::npos) << got.run.err;
  const Block* loop = child_named(*got.root, "s loop 0 in zt_lib_walk at lib_kernel.S:");
  ASSERT_NE(loop, nullptr) << got.run.err;
  EXPECT_EQ(loop->instances(), 5u);
  EXPECT_EQ(loop->instructions(), 5u * 1024 * 4);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LibraryNamed,
    ::testing::Values(NamingCase{"a link of another name", Naming::LinkOfAnotherName},
                      NamingCase{"a linked folder", Naming::LinkedFolder},
                      NamingCase{"a relative path", Naming::RelativePath},
                      NamingCase{"a copy of another name", Naming::CopyOfAnotherName}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// A module of the loop file that no process loaded is named, with the
// loaded modules that come closest to it: another version's name of the
// library the program loads, or a file of the library's name that is
// another file (another build ID), whose addresses are not the library's.
TEST(CollectorLoopsTest, AModuleNeverLoadedNamesTheClosestLoadedOnes) {
  TempDir dir;
  const std::string library = program("libzt.so");
  scan(library, "zt_lib_walk", dir / "loops.txt");
  const std::string text = read_file(dir / "loops.txt");
  std::filesystem::create_directory(dir / "other");
  std::filesystem::copy_file(program("zt_prog_pie"), dir / "other/libzt.so");
  for (const std::string& named : {dir / "libzt.so.2", dir / "other/libzt.so"}) {
    std::string renamed = text;
    for (size_t at; (at = renamed.find(library)) != std::string::npos;)
      renamed.replace(at, library.size(), named);
    write_file(dir / "renamed.txt", renamed);
    const Collected got = collect(dir / ("result" + std::to_string(named.size())),
                                  dir / "renamed.txt", {program("zt_uselib"), "5"});
    ASSERT_EQ(got.run.status, 0) << got.run.err;
    const std::string never = "zemloclient: no module named \"" + named +
                              "\" was loaded: its 1 loop was not watched\n" +
                              "zemloclient:   the loaded modules closest to it: " + library + ", ";
    EXPECT_NE(got.run.err.find(never), std::string::npos) << got.run.err;
    EXPECT_EQ(child_named(*got.root, "s loop "), nullptr);
  }
}

// Every thread has its own stack of open loops; the counts add up.
TEST(CollectorLoopsTest, FourThreadsGiveExactCounts) {
  TempDir dir;
  const std::string binary = program("zt_prog_nopie");
  scan(binary, "zt_nest", dir / "loops.txt");
  const Collected got =
      collect(dir / "result", dir / "loops.txt", {binary, "threads", "3", "4", "5"});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  const Block* outer = child_named(*got.root, "s loop 0 in zt_nest");
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->instances(), 4u * 3);
  EXPECT_EQ(outer->instructions(), 4u * 3 * 4 * (3 + 3 * 5));
  ASSERT_EQ(outer->children().size(), 1u);
  EXPECT_EQ(outer->children()[0]->instances(), 4u * 3 * 4);
  EXPECT_EQ(outer->children()[0]->instructions(), 4u * 3 * 4 * 5 * 3);
}

// A loop left by longjmp is closed: the next call opens a new instance
// directly under the root instead of running on as the old one.
TEST(CollectorLoopsTest, LongjmpOutOfALoopClosesIt) {
  TempDir dir;
  const std::string binary = program("zt_prog_pie");
  scan(binary, "zt_loop_calls", dir / "loops.txt");
  const Collected got = collect(dir / "result", dir / "loops.txt", {binary, "longjmp", "10", "4"});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  ASSERT_EQ(got.root->children().size(), 1u);
  const Block& loop = *got.root->children()[0];
  EXPECT_EQ(loop.instances(), 2u);
  EXPECT_TRUE(loop.children().empty());
  // The second call runs 10 iterations of 5 instructions plus zt_noop's ret;
  // the first one left during its fifth iteration.
  EXPECT_GE(loop.instructions(), 10u * 6 + 4 * 5);
  EXPECT_LT(loop.instructions(), 10u * 6 + 5000);
}

// The application's own end becomes collect's status, and the result file
// is written all the same, with the loop left open closed at the end.
TEST(CollectorStatusTest, ExitStatusAndSignalArePassedOnWithAResultFile) {
  struct Case {
    const char* mode;
    int status;
  };
  for (const Case& c : {Case{"exit3", 3}, Case{"abort", 128 + 6}}) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    const std::string binary = program("zt_prog_pie");
    scan(binary, "zt_loop_calls", dir / "loops.txt");
    const Collected got = collect(dir / "result", dir / "loops.txt", {binary, c.mode, "10"});
    EXPECT_EQ(got.run.status, c.status) << got.run.err;
    ASSERT_FALSE(got.result_file.empty()) << got.run.err;
    const Block* loop = child_named(*got.root, "s loop 0 in zt_loop_calls");
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->instances(), 1u);
    EXPECT_GT(loop->instructions(), 0u);
  }
}

TEST(CollectorStatusTest, MissingApplicationIsStatus127WithAClearLine) {
  TempDir dir;
  const Collected got = collect(dir / "result", "", {"zt-no-such-program", "x"});
  EXPECT_EQ(got.run.status, 127);
  EXPECT_NE(got.run.err.find("brax: cannot find the application 'zt-no-such-program' on PATH"),
            std::string::npos)
      << got.run.err;
  EXPECT_NE(read_file(dir / "result/brax_error.log").find("cannot find the application"),
            std::string::npos);
  EXPECT_TRUE(result_files(dir / "result").empty());
}

// Without Valgrind on PATH, or without the tool beside the launcher, brax
// says what is missing and ends with 127.
TEST(CollectorStatusTest, MissingValgrindOrToolIsStatus127WithAClearLine) {
  TempDir dir;
  {
    testing::Command command;
    command.argv = {
        ZEMLO_CLIENT, "collect", dir / "result", "--", program("zt_prog_pie"), "nest", "1",
        "1",          "1"};
    command.environment["PATH"] = dir.path();
    const CommandResult r = run_command(command);
    EXPECT_EQ(r.status, 127);
    EXPECT_NE(r.err.find("brax: cannot find valgrind on PATH"), std::string::npos) << r.err;
  }
  {
    // An installation with the programs but no lib64 folder.
    std::filesystem::create_directories(dir / "prefix/bin");
    for (const char* name : {"zemloclient", "brax"}) {
      std::filesystem::copy_file(std::filesystem::path(ZEMLO_CLIENT).parent_path() / name,
                                 dir / ("prefix/bin/" + std::string(name)));
    }
    const CommandResult r = run_command({dir / "prefix/bin/zemloclient", "collect", dir / "r2",
                                         "--", program("zt_prog_pie"), "nest", "1", "1", "1"});
    EXPECT_EQ(r.status, 127);
    EXPECT_NE(r.err.find("brax: the 64-bit zemlo tool is not installed"), std::string::npos)
        << r.err;
  }
}

TEST(CollectorStatusTest, UnreadableLoopFileIsRefusedBeforeTheRun) {
  TempDir dir;
  const Collected got =
      collect(dir / "result", dir / "missing.txt", {program("zt_prog_pie"), "nest", "1", "1", "1"});
  EXPECT_EQ(got.run.status, 2);
  EXPECT_NE(got.run.err.find("cannot read the loop definitions file"), std::string::npos);
  EXPECT_TRUE(result_files(dir / "result").empty());
}

// A script is run under the tool with the program it starts: the result
// file, named after the script, holds the program's loops.
TEST(CollectorLoopsTest, AScriptIsFollowedIntoTheProgramItStarts) {
  TempDir dir;
  const std::string binary = program("zt_prog_pie");
  scan(binary, "zt_nest", dir / "loops.txt");
  testing::write_file(dir / "run.sh", "#!/bin/sh\nexec " + binary + " \"$@\"\n");
  std::filesystem::permissions(dir / "run.sh", std::filesystem::perms::owner_all);
  const Collected got =
      collect(dir / "result", dir / "loops.txt", {dir / "run.sh", "nest", "2", "3", "4"});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  EXPECT_EQ(std::filesystem::path(got.result_file).filename().string().rfind("run.sh-", 0), 0u);
  const Block* outer = child_named(*got.root, "s loop 0 in zt_nest");
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->instances(), 2u);
  EXPECT_EQ(outer->instructions(), 2u * 3 * (3 + 3 * 4));
}

// Runs into one result folder keep each other's files; without a loop file
// only the root is recorded.
TEST(CollectorResultFileTest, RunsNeverOverwriteEachOther) {
  TempDir dir;
  const std::vector<std::string> app = {program("zt_prog_nopie"), "nest", "1", "2", "3"};
  for (int run = 0; run < 2; ++run) {
    const CommandResult r = run_command(
        {ZEMLO_CLIENT, "collect", dir / "result", "--", app[0], app[1], app[2], app[3], app[4]});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::vector<std::string> files = result_files(dir / "result");
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& file : files) {
    EXPECT_EQ(std::filesystem::path(file).filename().string().rfind("zt_prog_nopie-", 0), 0u)
        << file;
    Block root;
    ASSERT_TRUE(load_result_file(root, file));
    EXPECT_EQ(root.name(), "root");
    EXPECT_TRUE(root.children().empty());
    EXPECT_FALSE(root.maps().empty());
  }
}

// The 32-bit tool is built and installed always; it runs only where the
// kernel runs 32-bit programs.
TEST(Collector32BitTest, NestedLoopsOfA32BitProgram) {
  const std::string binary = program("zt_prog_pie32");
  if (run_command({binary, "nest", "1", "1", "1"}).status != 0) {
    GTEST_SKIP() << "this kernel cannot run 32-bit programs, so the 32-bit collector is not run";
  }
  TempDir dir;
  scan(binary, "zt_nest", dir / "loops.txt");
  const Collected got = collect(dir / "result", dir / "loops.txt", {binary, "nest", "2", "3", "4"});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  const Block* outer = child_named(*got.root, "s loop 0 in zt_nest");
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->instances(), 2u);
  EXPECT_EQ(outer->instructions(), 2u * 3 * (3 + 3 * 4));
  ASSERT_EQ(outer->children().size(), 1u);
  EXPECT_EQ(outer->children()[0]->instructions(), 2u * 3 * 4 * 3);
}

}  // namespace
}  // namespace zemlo::testing
