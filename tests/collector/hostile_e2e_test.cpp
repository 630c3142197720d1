// The collector under hostile and unlucky conditions, through the real
// binaries: programs that change their folder, nest without end or share a
// result folder with others, loop files that are huge, mistaken or no loop
// files at all, full disks and file-size limits, planted links, signals,
// and result folders that cannot be written. Each row is one situation;
// rows that need root (mounting a file system) skip without it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "collected.h"
#include "model/result_loader.h"
#include "support/special_files.h"

namespace zemlo::testing {
namespace {

namespace fs = std::filesystem;

bool is_root() { return ::geteuid() == 0; }

CommandResult client(const std::vector<std::string>& args, const std::string& working_dir = "",
                     const std::map<std::string, std::optional<std::string>>& environment = {}) {
  Command command;
  command.argv = {ZEMLO_CLIENT};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.working_dir = working_dir;
  command.environment = environment;
  return run_command(command);
}

void scan(const std::string& binary, const std::string& function, const std::string& loops) {
  const CommandResult r = client({"scan", binary, function, loops});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A small file system mounted for one row, unmounted after it.
class Tmpfs {
 public:
  Tmpfs(const std::string& where, const std::string& options) : where_(where) {
    fs::create_directories(where);
    mounted_ =
        run_command({"/bin/mount", "-t", "tmpfs", "-o", options, "tmpfs", where}).status == 0;
  }
  ~Tmpfs() {
    if (mounted_) run_command({"/bin/umount", where_});
  }
  bool mounted() const { return mounted_; }

 private:
  std::string where_;
  bool mounted_ = false;
};

// The first begin address of a loop file written by scan, as written.
std::string first_begin_line(const std::string& loops) {
  std::istringstream in(read_file(loops));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("loop_begin ", 0) == 0) return line;
  return "";
}

// "loop_begin "<module>" 0x<address>" without its number.
std::string without_number(const std::string& line) { return line.substr(0, line.rfind(' ')); }

// The pids of processes whose command line holds `marker`.
std::vector<pid_t> processes_with(const std::string& marker) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_file(entry.path().string() + "/cmdline");
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    if (contains(cmdline, marker)) found.push_back(std::stoi(name));
  }
  return found;
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

const std::string kProg = test_program("zt_prog_pie");

// Adds `extra` loops to the loops of zt_nest, all beginning where its outer
// loop begins, and runs it: the tree holds the outer loop and the inner loop
// under it, and nothing more.
void expect_one_loop_per_begin(const TempDir& dir, int extra) {
  scan(kProg, "zt_nest", dir / "loops.txt");
  const std::string begin = without_number(first_begin_line(dir / "loops.txt"));
  std::ofstream out(dir / "loops.txt", std::ios::app);
  for (int n = 2; n < 2 + extra; ++n) out << begin << " " << std::hex << n << "\n\n";
  out.close();
  const Collected got = collect(dir / "res", dir / "loops.txt", {kProg, "nest", "3", "10", "10"});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  ASSERT_EQ(got.root->children().size(), 1u);
  const Block& outer = *got.root->children()[0];
  EXPECT_EQ(outer.instances(), 3u);
  ASSERT_EQ(outer.children().size(), 1u);
  EXPECT_EQ(outer.children()[0]->name().rfind("s loop 1 in zt_nest", 0), 0u);
  EXPECT_TRUE(outer.children()[0]->children().empty());
}

struct Row {
  const char* name;
  std::function<void(const TempDir&)> run;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class HostileTest : public ::testing::TestWithParam<Row> {};

TEST_P(HostileTest, Holds) {
  TempDir dir;
  GetParam().run(dir);
}

const Row kRows[] = {
    // 1. The folders handed to Valgrind and the tool are absolute, so a
    // program that changes its folder is collected like any other.
    {"relative_result_folder_and_a_program_that_changes_folder",
     [](const TempDir& dir) {
       fs::create_directories(dir / "sub");
       const CommandResult r =
           client({"collect", "res", "--", "sh", "-c", "cd sub && /bin/echo hello"}, dir.path());
       EXPECT_EQ(r.status, 0) << r.err;
       EXPECT_TRUE(contains(r.out, "hello\n")) << r.out << r.err;
       EXPECT_EQ(result_files(dir / "res").size(), 2u) << r.err;  // sh and echo
       EXPECT_FALSE(fs::exists(dir / "sub/res"));
     }},
    {"relative_loop_file_and_a_program_that_changes_folder",
     [](const TempDir& dir) {
       fs::create_directories(dir / "sub");
       scan(kProg, "zt_nest", dir / "loops.txt");
       const CommandResult r = client({"collect", "res", "loops.txt", "--", "sh", "-c",
                                       "cd sub && exec " + kProg + " nest 2 3 4"},
                                      dir.path());
       EXPECT_EQ(r.status, 0) << r.err;
       const std::vector<std::string> files = result_files(dir / "res");
       ASSERT_EQ(files.size(), 1u) << r.err;
       Block root;
       ASSERT_TRUE(load_result_file(root, files[0]));
       const Block* outer = child_named(root, "s loop 0 in zt_nest");
       ASSERT_NE(outer, nullptr) << tool_logs(dir / "res");
       EXPECT_EQ(outer->instances(), 2u);
     }},
    // 2. Blocks nested far deeper than a recursive walk survives; the file
    // is whole (its end record counts every block) and loads.
    {"twenty_thousand_nested_blocks",
     [](const TempDir& dir) {
       const int levels = 20000;
       const CommandResult r = client({"collect", dir / "res", "--", test_program("zt_processes"),
                                       "deep", std::to_string(levels)},
                                      "", {{"VALGRIND_OPTS", "--map-side=2"}});
       ASSERT_EQ(r.status, 0) << r.err;
       const std::vector<std::string> files = result_files(dir / "res");
       ASSERT_EQ(files.size(), 1u);
       EXPECT_EQ(record_fields(files[0], "zend")["blocks"], std::to_string(levels + 1));
       Block root;
       ASSERT_TRUE(load_result_file(root, files[0]));
       int depth = 0;
       for (const Block* b = &root; !b->children().empty(); b = b->children()[0].get()) {
         ASSERT_EQ(b->children().size(), 1u);
         ++depth;
       }
       EXPECT_EQ(depth, levels);
     }},
    // Loops that begin at one address are one loop: two numbers there no
    // longer nest in each other on every iteration, and a hundred do not
    // crash the tool.
    {"two_loop_numbers_at_one_begin_address",
     [](const TempDir& dir) {
       expect_one_loop_per_begin(dir, 1);
       EXPECT_TRUE(contains(tool_logs(dir / "res"), "loop 2 is counted as loop 0"));
     }},
    {"a_hundred_loops_at_one_address",
     [](const TempDir& dir) { expect_one_loop_per_begin(dir, 100); }},
    // Loops of a file that names no exits: each round of the outer loop
    // ends the inner loop's instance instead of opening the outer loop once
    // more inside it, so the tree stays two levels deep.
    {"nested_loops_without_exits",
     [](const TempDir& dir) {
       scan(kProg, "zt_nest", dir / "loops.txt");
       std::istringstream in(read_file(dir / "loops.txt"));
       std::string kept;
       for (std::string line; std::getline(in, line);)
         if (line.rfind("loop_end ", 0) != 0) kept += line + "\n";
       write_file(dir / "loops.txt", kept);
       const Collected got =
           collect(dir / "res", dir / "loops.txt", {kProg, "nest", "3", "10", "10"});
       ASSERT_EQ(got.run.status, 0) << got.run.err;
       ASSERT_EQ(got.root->children().size(), 1u);
       const Block& outer = *got.root->children()[0];
       EXPECT_EQ(outer.instances(), 3u);
       ASSERT_EQ(outer.children().size(), 1u);
       const Block& inner = *outer.children()[0];
       EXPECT_EQ(inner.instances(), 30u);
       EXPECT_TRUE(inner.children().empty());
     }},
    // 7. Two thousand loops at one address (their begins, and their ends)
    // take one call each in the translated code, not thousands.
    {"two_thousand_loops_sharing_addresses",
     [](const TempDir& dir) {
       scan(kProg, "zt_nest", dir / "loops.txt");
       const std::string text = read_file(dir / "loops.txt");
       std::string end_line;
       std::istringstream in(text);
       for (std::string line; std::getline(in, line);)
         if (line.rfind("loop_end ", 0) == 0 && end_line.empty()) end_line = line;
       const std::string begin = without_number(first_begin_line(dir / "loops.txt"));
       const std::string end = without_number(end_line);
       const std::string module = begin.substr(11, begin.rfind(' ') - 11);
       std::ofstream out(dir / "loops.txt", std::ios::app);
       out << std::hex;
       for (int n = 2; n < 2002; ++n) out << begin << " " << n << "\n" << end << " " << n << "\n\n";
       // Loops that never begin here, all ending at the same exit.
       for (int n = 2002; n < 4002; ++n)
         out << "loop_begin " << module << " 0x" << 0x100000 + n << " " << n << "\n"
             << end << " " << n << "\n\n";
       out.close();
       const Collected got =
           collect(dir / "res", dir / "loops.txt", {kProg, "nest", "2", "3", "4"});
       ASSERT_EQ(got.run.status, 0) << got.run.err;
       EXPECT_FALSE(contains(tool_logs(dir / "res"), "VEX temporary storage"));
       const Block* outer = child_named(*got.root, "s loop 0 in zt_nest");
       ASSERT_NE(outer, nullptr);
       EXPECT_EQ(outer->instances(), 2u);
     }},
    // A file with no loop line is refused before the program runs, with the
    // line that shows it.
    {"a_c_source_given_as_the_loop_file",
     [](const TempDir& dir) {
       write_file(dir / "main.c", "#include <stdio.h>\nint main(void) { return 0; }\n");
       const CommandResult r =
           client({"collect", dir / "res", dir / "main.c", "--", "/bin/echo", "it", "ran"});
       EXPECT_EQ(r.status, 2);
       EXPECT_TRUE(contains(r.err, "holds no loop: line 1 is not a loop_begin or loop_end line"))
           << r.err;
       EXPECT_FALSE(contains(r.out, "\nit ran\n"));
       EXPECT_TRUE(result_files(dir / "res").empty());
     }},
    // 3. A result file that cannot be written whole is a failure of its own,
    // and the application's status is in the line.
    {"a_file_size_limit_set_by_the_program",
     [](const TempDir& dir) {
       const CommandResult r = client(
           {"collect", dir / "res", "--", "sh", "-c", "ulimit -f 16; exec " + kProg + " walk 1"});
       EXPECT_EQ(r.status, 125) << r.err;
       EXPECT_TRUE(contains(r.err, "could not write its result file")) << r.err;
       EXPECT_TRUE(contains(r.err, "File too large")) << r.err;
       EXPECT_TRUE(contains(r.err, "the application exited with status 0")) << r.err;
       EXPECT_FALSE(contains(r.err, "brax: result file:")) << r.err;
       EXPECT_TRUE(result_files(dir / "res").empty());
     }},
    {"a_full_disk",
     [](const TempDir& dir) {
       if (!is_root()) GTEST_SKIP() << "mounting a small file system needs root";
       const Tmpfs small(dir / "small", "size=128k");
       if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
       const CommandResult r = client({"collect", dir / "small", "--", kProg, "walk", "1"});
       EXPECT_EQ(r.status, 125) << r.err;
       EXPECT_TRUE(contains(r.err, "No space left on device")) << r.err;
       EXPECT_TRUE(result_files(dir / "small").empty());
     }},
    // 4. Links planted at the names brax writes are not followed.
    {"links_planted_at_the_launcher_logs",
     [](const TempDir& dir) {
       write_file(dir / "victim", "untouched\n");
       fs::create_directories(dir / "res");
       fs::create_symlink(dir / "victim", dir / "res/brax.log");
       fs::create_symlink(dir / "victim", dir / "res/brax_error.log");
       const CommandResult r = client({"collect", dir / "res", "--", kProg, "nest", "1", "1", "1"});
       EXPECT_EQ(r.status, 0) << r.err;
       EXPECT_EQ(read_file(dir / "victim"), "untouched\n");
       EXPECT_EQ(result_files(dir / "res").size(), 1u);
     }},
    // 5. The application's words reach it untouched, whatever they hold.
    {"placeholders_in_the_application_words_and_the_folder",
     [](const TempDir& dir) {
       const CommandResult r =
           client({"collect", dir / "r@PID@", "--", "/bin/echo", "arg @PID@ @RESULT@"});
       EXPECT_EQ(r.status, 0) << r.err;
       EXPECT_TRUE(contains(r.out, "arg @PID@ @RESULT@\n")) << r.out;
       EXPECT_EQ(result_files(dir / "r@PID@").size(), 1u) << r.err;
     }},
    // 6. One tool log per process, and runs side by side keep theirs.
    {"one_log_per_process_also_for_runs_side_by_side",
     [](const TempDir& dir) {
       const std::string twice = kProg + " nest 1 1 1; " + kProg + " nest 1 1 1";
       std::string script;
       for (int i = 0; i < 3; ++i)
         script += std::string(ZEMLO_CLIENT) + " collect " + dir / "res" + " -- sh -c '" + twice +
                   "' >/dev/null 2>&1 & ";
       ASSERT_EQ(run_command({"/bin/sh", "-c", script + "wait"}).status, 0);
       const std::vector<std::string> files = result_files(dir / "res");
       EXPECT_EQ(files.size(), 9u);
       for (const std::string& file : files) {
         const std::string pid = record_fields(file, "zrun")["pid"];
         const std::string log = read_file(dir / ("res/zemlo-" + pid + ".log"));
         EXPECT_TRUE(contains(log, "==" + pid + "== zemlo: ")) << file;
         EXPECT_TRUE(contains(log, "result file: " + file)) << log;
       }
       EXPECT_FALSE(fs::exists(dir / "res/zemlo.log"));
     }},
    // 7. collect ended by a signal ends Valgrind and the processes of the run.
    {"collect_ended_by_a_signal_ends_the_whole_run",
     [](const TempDir& dir) {
       const std::string marker = "31.4159" + std::to_string(::getpid());
       const pid_t collect = ::fork();
       if (collect == 0) {
         ::execl(ZEMLO_CLIENT, ZEMLO_CLIENT, "collect", (dir / "res").c_str(), "--", "/bin/sh",
                 "-c", ("sleep " + marker + " & sleep " + marker + "; wait").c_str(), nullptr);
         ::_exit(127);
       }
       // Both sleeps run under Valgrind (collect's and brax's words name
       // "sleep" without its folder).
       const auto both_run = [&] { return processes_with("bin/sleep " + marker).size() >= 2; };
       ASSERT_TRUE(wait_until(both_run, std::chrono::seconds(60)));
       ::kill(collect, SIGTERM);
       int status = 0;
       ::waitpid(collect, &status, 0);
       EXPECT_TRUE(WIFEXITED(status));
       EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
       const auto gone = [&] { return processes_with(marker).empty(); };
       EXPECT_TRUE(wait_until(gone, std::chrono::seconds(30)));
       for (const pid_t pid : processes_with(marker)) ::kill(pid, SIGKILL);
     }},
    // 8. A result folder that cannot take the files: the reason on standard
    // error, and "Collection complete." all the same.
    {"a_result_folder_that_is_a_file",
     [](const TempDir& dir) {
       write_file(dir / "afile", "x\n");
       const CommandResult r = client({"collect", dir / "afile", "--", "/bin/true"});
       EXPECT_EQ(r.status, 1);
       EXPECT_TRUE(
           contains(r.err, "brax: the result folder '" + dir / "afile" + "' is not a folder"))
           << r.err;
       EXPECT_TRUE(contains(r.out, "Collection complete.\n"));
     }},
    {"a_read_only_result_folder",
     [](const TempDir& dir) {
       std::unique_ptr<Tmpfs> read_only;
       if (is_root()) {
         read_only = std::make_unique<Tmpfs>(dir / "ro", "ro,size=64k");
         if (!read_only->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
       } else {
         fs::create_directories(dir / "ro");
         fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
       }
       const CommandResult r = client({"collect", dir / "ro", "--", "/bin/true"});
       EXPECT_EQ(r.status, 1);
       EXPECT_TRUE(
           contains(r.err, "brax: cannot write into the result folder '" + dir / "ro" + "'"))
           << r.err;
       EXPECT_TRUE(contains(r.out, "Collection complete.\n"));
       if (!is_root()) fs::permissions(dir / "ro", fs::perms::owner_all);
     }},
};

INSTANTIATE_TEST_SUITE_P(Situations, HostileTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// A loop definitions file that is no regular file, or one too large for
// any program's loops, is refused at once with a line that says why, with
// the status of a malformed file; the program never runs. The zero device
// and a FIFO without a writer would otherwise keep brax reading for ever.
struct EndlessLoopFile {
  const char* name;
  // Makes "loops" in the folder; empty, or why the row cannot run here.
  std::function<std::string(const TempDir&)> make;
  const char* says;  // after "cannot read the loop definitions file '<path>': "
};

void PrintTo(const EndlessLoopFile& c, std::ostream* os) { *os << c.name; }

class LoopFileThatNeverEnds : public ::testing::TestWithParam<EndlessLoopFile> {};

TEST_P(LoopFileThatNeverEnds, IsRefusedAtOnce) {
  const EndlessLoopFile& c = GetParam();
  TempDir dir;
  if (const std::string why = c.make(dir); !why.empty()) GTEST_SKIP() << why;
  const auto started = std::chrono::steady_clock::now();
  const CommandResult r =
      client({"collect", dir / "res", dir / "loops", "--", "/bin/echo", "it", "ran"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(contains(
      r.err, "cannot read the loop definitions file '" + dir / "loops" + "': " + c.says + "\n"))
      << r.err;
  EXPECT_FALSE(contains(r.out, "\nit ran\n"));
  EXPECT_TRUE(result_files(dir / "res").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LoopFileThatNeverEnds,
    ::testing::Values(
        EndlessLoopFile{"the_zero_device",
                        [](const TempDir& dir) {
                          return make_special_file(dir / "loops", SpecialKind::CharacterDevice);
                        },
                        "it is a character device, not a regular file"},
        EndlessLoopFile{
            "a_fifo",
            [](const TempDir& dir) { return make_special_file(dir / "loops", SpecialKind::Fifo); },
            "it is a FIFO, not a regular file"},
        EndlessLoopFile{"a_link_to_a_fifo",
                        [](const TempDir& dir) {
                          fs::create_symlink("fifo", dir / "loops");
                          return make_special_file(dir / "fifo", SpecialKind::Fifo);
                        },
                        "it is a FIFO, not a regular file"},
        EndlessLoopFile{"a_file_past_a_gibibyte",
                        [](const TempDir& dir) {
                          // Sparse: no disk is spent on it.
                          std::ofstream(dir / "loops") << "loop_begin \"m\" 0x1 0\n";
                          fs::resize_file(dir / "loops", (uintmax_t{1} << 30) + 1);
                          return std::string();
                        },
                        "it is larger than 1024 MiB, far more than the loops of any program take"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zemlo::testing
