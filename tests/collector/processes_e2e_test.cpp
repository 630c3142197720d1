// Runs of many processes through the real collector: a forked child counts
// only what it did, every process of a shell's run is announced and
// compressed, MPI ranks name their files, and the run's records say who
// wrote them. Also what the collector says about a loop file that did not
// fit the run, and about programs whose debug information Valgrind cannot
// read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "collected.h"
#include "format/result_format.h"
#include "model/result_loader.h"

namespace zemlo::testing {
namespace {

namespace fs = std::filesystem;

const std::string kProg = test_program("zt_prog_pie");
const std::string kProcesses = test_program("zt_processes");

CommandResult client(const std::vector<std::string>& args,
                     const std::map<std::string, std::optional<std::string>>& environment = {}) {
  Command command;
  command.argv = {ZEMLO_CLIENT};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.environment = environment;
  return run_command(command);
}

// Runs a program found on PATH.
CommandResult run_from_path(const std::vector<std::string>& argv) {
  std::vector<std::string> words = {"/bin/sh", "-c", "exec \"$@\"", "sh"};
  words.insert(words.end(), argv.begin(), argv.end());
  return run_command(words);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

uint64_t root_instructions(const std::string& file) {
  Block root;
  EXPECT_TRUE(load_result_file(root, file));
  return root.instructions();
}

// The instructions that lackey traced (--trace-mem=yes, one "I" line each)
// in each of its logs in `folder`, fewest first.
std::vector<uint64_t> traced_instructions(const std::string& folder) {
  std::vector<uint64_t> counts;
  for (const auto& entry : fs::directory_iterator(folder))
    counts.push_back(lines_starting(read_file(entry.path()), "I  ").size());
  std::sort(counts.begin(), counts.end());
  return counts;
}

// zt_processes "fork": work before the fork, in the child, and in the
// parent after it; the same run with exit_group in the fork's place stops
// where the fork would have been. lackey traces every instruction each
// process runs, into a log of each process's own. (Totals of Valgrind's
// tools, cachegrind's and lackey's alike, cannot be used for the child:
// they count the parent's instructions before the fork again in it, and
// two of the fork's block besides.) Counts of two tools differ by the
// start-up in their different environments, so the parent's are compared
// as differences.
TEST(ProcessesTest, AForkedChildCountsOnlyWhatItDid) {
  const std::vector<std::string> work = {"20000", "30000", "5000"};
  const auto trace = [&](const std::string& nr, const std::string& out) {
    fs::create_directories(out);
    std::vector<std::string> argv = {"valgrind",
                                     "--tool=lackey",
                                     "--trace-mem=yes",
                                     "--vex-guest-chase=no",
                                     "--log-file=" + out + "/lackey.%p",
                                     kProcesses,
                                     "fork",
                                     nr};
    argv.insert(argv.end(), work.begin(), work.end());
    const CommandResult r = run_from_path(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return traced_instructions(out);
  };
  TempDir dir;
  const std::vector<uint64_t> traced_stop = trace("231", dir / "lackey_stop");
  const std::vector<uint64_t> traced_fork = trace("057", dir / "lackey_fork");
  ASSERT_EQ(traced_stop.size(), 1u);
  ASSERT_EQ(traced_fork.size(), 2u);
  const uint64_t traced_child = traced_fork[0], traced_parent = traced_fork[1];

  std::vector<std::string> args = {"collect", dir / "stop", "--", kProcesses, "fork", "231"};
  args.insert(args.end(), work.begin(), work.end());
  ASSERT_EQ(client(args).status, 0);
  args[1] = dir / "fork";
  args[5] = "057";
  const CommandResult forked = client(args);
  ASSERT_EQ(forked.status, 0) << forked.err;

  const std::vector<std::string> stop_files = result_files(dir / "stop");
  ASSERT_EQ(stop_files.size(), 1u);
  const uint64_t stop = root_instructions(stop_files[0]);
  std::string parent_file, child_file;
  for (const std::string& file : result_files(dir / "fork"))
    (record_fields(file, "zrun")["started"] == "fork" ? child_file : parent_file) = file;
  ASSERT_FALSE(parent_file.empty());
  ASSERT_FALSE(child_file.empty());
  EXPECT_EQ(record_fields(child_file, "zrun")["parent-pid"],
            record_fields(parent_file, "zrun")["pid"]);
  EXPECT_EQ(root_instructions(child_file), traced_child);
  EXPECT_EQ(root_instructions(parent_file) - stop, traced_parent - traced_stop[0]);
  // The started program's file is announced first.
  const std::vector<std::string> announced = lines_starting(forked.err, "brax: result file: ");
  ASSERT_EQ(announced.size(), 2u) << forked.err;
  EXPECT_EQ(announced[0], "brax: result file: " + parent_file);
}

// Whether a result file's first data record (the root's) was deflated.
bool first_data_record_compressed(const std::string& file) {
  const std::string bytes = read_file(file);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t at = ZRES_VERSION_BYTES; at + ZRES_RECORD_HEADER_BYTES <= bytes.size();) {
    const uint64_t stored = zres_get(p + at + 4, 4);
    if (zres_get(p + at, 2) == ZRES_RECORD_DATA) return zres_get(p + at + 8, 4) != 0;
    at += ZRES_RECORD_HEADER_BYTES + stored;
  }
  return false;
}

// A shell and the two programs it runs: three files, each announced once
// (the shell's first), each compressed, each with its own log.
TEST(ProcessesTest, EveryProcessOfAShellsRunIsAnnouncedAndCompressed) {
  TempDir dir;
  const std::string twice = kProg + " nest 1 1 1; " + kProg + " nest 1 1 1";
  const CommandResult r = client({"collect", dir / "res", "--", "sh", "-c", twice});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> announced = lines_starting(r.err, "brax: result file: ");
  ASSERT_EQ(announced.size(), 3u) << r.err;
  EXPECT_TRUE(contains(announced[0], dir / "res/sh-")) << announced[0];
  std::vector<std::string> files = result_files(dir / "res");
  ASSERT_EQ(files.size(), 3u);
  for (const std::string& file : files) {
    EXPECT_EQ(std::count(announced.begin(), announced.end(), "brax: result file: " + file), 1);
    EXPECT_TRUE(first_data_record_compressed(file)) << file;
    const std::string pid = record_fields(file, "zrun")["pid"];
    EXPECT_TRUE(fs::exists(dir / ("res/zemlo-" + pid + ".log"))) << file;
  }
}

// The run record says who wrote the file, and the end record closes it; a
// rank the MPI launcher gives names the file and is recorded.
TEST(ProcessesTest, RunAndEndRecords) {
  TempDir dir;
  const CommandResult r = client({"collect", dir / "res", "--", kProg, "nest", "1", "1", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> files = result_files(dir / "res");
  ASSERT_EQ(files.size(), 1u);
  const std::vector<std::pair<std::string, std::string>> records = string_records(files[0]);
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records.front().first, "zrun");
  EXPECT_EQ(records.back().first, "zend");
  EXPECT_EQ(records.back().second, "blocks=1\n");
  auto run = record_fields(files[0], "zrun");
  EXPECT_EQ(run["tool"].rfind("zemlo ", 0), 0u);
  EXPECT_EQ(files[0], dir / ("res/zt_prog_pie-" + run["pid"] + ".zres"));
  EXPECT_GT(std::stol(run["parent-pid"]), 0);
  EXPECT_EQ(run["program"], kProg);
  EXPECT_EQ(run["started"], "exec");
  EXPECT_EQ(run["map-side"], "64");
  EXPECT_EQ(run["inclusive"], "1");
  EXPECT_EQ(run.count("rank"), 0u);

  for (const char* variable : {"OMPI_COMM_WORLD_RANK", "PMI_RANK", "PMIX_RANK"}) {
    TempDir ranked;
    const CommandResult with_rank =
        client({"collect", ranked / "res", "--", kProg, "nest", "1", "1", "1"}, {{variable, "3"}});
    ASSERT_EQ(with_rank.status, 0) << with_rank.err;
    files = result_files(ranked / "res");
    ASSERT_EQ(files.size(), 1u);
    run = record_fields(files[0], "zrun");
    EXPECT_EQ(run["rank"], "3") << variable;
    EXPECT_EQ(files[0], ranked / ("res/zt_prog_pie-r3-" + run["pid"] + ".zres"));
  }
}

// Four ranks under mpirun, each running its own collect into one folder.
TEST(ProcessesTest, FourMpiRanksWriteAFileEach) {
  const std::string program = test_program("zt_mpi");
  if (!fs::exists(program) || run_from_path({"mpirun", "--version"}).status != 0)
    GTEST_SKIP() << "Open MPI is not installed (scripts/install-deps.sh all installs it)";
  TempDir dir;
  const CommandResult r = run_from_path({"mpirun", "--allow-run-as-root", "--oversubscribe", "-np",
                                         "4", ZEMLO_CLIENT, "collect", dir / "res", "--", program});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "total ")) << r.out;
  // Valgrind's own lines stay in the logs.
  EXPECT_FALSE(std::regex_search(r.err, std::regex("==[0-9]+=="))) << r.err;
  const std::vector<std::string> files = result_files(dir / "res");
  ASSERT_EQ(files.size(), 4u) << r.err;
  std::set<std::string> ranks;
  for (const std::string& file : files) {
    const std::string rank = record_fields(file, "zrun")["rank"];
    ranks.insert(rank);
    EXPECT_TRUE(contains(file, "/zt_mpi-r" + rank + "-")) << file;
    const CommandResult summary = client({"summary", file});
    EXPECT_EQ(summary.status, 0) << summary.err;
    EXPECT_TRUE(contains(summary.out, "Block name:                     root")) << summary.out;
  }
  EXPECT_EQ(ranks, (std::set<std::string>{"0", "1", "2", "3"}));
}

// A loop file that does not fit the run says so, once for the whole run:
// modules no process loaded, and loops that ran in no process.
TEST(ProcessesTest, LoopsThatWereNotWatchedOrNeverRanAreNamed) {
  TempDir dir;
  const std::string library = test_program("libzt.so");
  ASSERT_EQ(client({"scan", library, "zt_lib_walk", dir / "lib.txt"}).status, 0);
  CommandResult r =
      client({"collect", dir / "a", dir / "lib.txt", "--", kProg, "nest", "1", "1", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> unloaded = lines_starting(r.err, "zemloclient: ");
  ASSERT_EQ(unloaded.size(), 2u) << r.err;
  EXPECT_EQ(unloaded[0], "zemloclient: no module named \"" + library +
                             "\" was loaded: its 1 loop was not watched");
  EXPECT_TRUE(unloaded[1].starts_with("zemloclient:   the loaded modules closest to it: "))
      << unloaded[1];

  ASSERT_EQ(client({"scan", kProg, "zt_walks", dir / "walks.txt"}).status, 0);
  r = client({"collect", dir / "b", dir / "walks.txt", "--", kProg, "nest", "1", "1", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> never = lines_starting(r.err, "zemloclient: ");
  ASSERT_EQ(never.size(), 2u) << r.err;
  EXPECT_EQ(never[0].rfind("zemloclient: loop 0 (\"" + kProg + "\"+0x", 0), 0u) << never[0];
  EXPECT_TRUE(contains(never[0], ") never ran: its begin address was not reached")) << never[0];
  EXPECT_EQ(never[1].rfind("zemloclient: loop 1 (", 0), 0u) << never[1];

  // The shell loads no module of the file, the program it starts runs both
  // loops: the run as a whole used them all.
  r = client({"collect", dir / "c", dir / "walks.txt", "--", "sh", "-c", kProg + " walk 1; true"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(lines_starting(r.err, "zemloclient: ").empty()) << r.err;
}

// clang's default debug information is DWARF 5, which Valgrind 3.19 cannot
// read: the collector says what to do.
TEST(ProcessesTest, Dwarf5DebugInformationGetsAHint) {
  TempDir dir;
  CommandResult r =
      client({"collect", dir / "a", "--", test_program("zt_processes_dwarf5"), "deep", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "DWARF 5")) << r.err;
  EXPECT_TRUE(contains(r.err, "build with -gdwarf-4")) << r.err;
  r = client({"collect", dir / "b", "--", kProcesses, "deep", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(contains(r.err, "DWARF")) << r.err;
}

}  // namespace
}  // namespace zemlo::testing
