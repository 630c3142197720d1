// brax: runs an application under Valgrind with the zemlo tool.
//
//   brax -logfile <file> -error_file <file> -t64 <lib64>/<anything>
//        -t <lib32>/<anything> -log <file> -tool zemlo -result <folder>
//        [-zca <loop definitions file>] -- <application> [arguments]
//
// The application is found as a shell finds it (PATH), and its ELF class
// (through one "#!" line) picks the 64-bit or 32-bit tool. Of the -t64 and
// -t paths only the folders count (collect names a file "libubran.so" in
// each, which need not exist): the folder holds zemlo-amd64-linux or
// zemlo-x86-linux with Valgrind's vgpreload_core beside it. Without them,
// the library folders of brax's own installation are used.
//
// Every process of the run writes its own result file and its own tool log
// (the -log name with "-<pid>" before ".log") and tells brax, through a run
// list in the result folder, what it wrote. brax then compresses every
// result file, prints one "brax: result file:" line per process (the
// started program's first) and exits with the application's status (128 +
// n when signal n ended it); 125 when a process could not write its result
// file completely, 127 when the application, Valgrind or the tool is
// missing, 2 for a command line it does not understand or a loop
// definitions file it cannot use, and 1 for a result folder it cannot
// write into.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "compress.h"
#include "files.h"
#include "install/install_layout.h"
#include "launch.h"
#include "loop_report.h"
#include "process_tree.h"
#include "run_list.h"

namespace {

constexpr int kFolderError = 1;
constexpr int kUsageError = 2;
constexpr int kResultNotWritten = 125;
constexpr int kCannotRun = 127;
// Lines about single modules or loops of the loop file that went unused.
constexpr size_t kUnusedLines = 10;
// How much of a tool log is searched for Valgrind's complaints.
constexpr size_t kLogSearched = 1 << 20;

struct Options {
  std::string logfile;
  std::string error_file;
  std::string tool64;
  std::string tool32;
  std::string tool_log;
  std::string tool = "zemlo";
  std::string result_folder = ".";
  std::string zca;
  std::vector<std::string> app;
};

// The launcher's own log and error file; both are appended to, so that the
// logs of earlier runs in the same result folder stay.
class Log {
 public:
  ~Log() {
    for (int fd : {log_, errors_})
      if (fd >= 0) ::close(fd);
  }
  void open(const Options& options) {
    if (!options.logfile.empty()) log_ = brax::open_log(options.logfile);
    if (!options.error_file.empty()) errors_ = brax::open_log(options.error_file);
  }
  void info(const std::string& line) {
    if (log_ >= 0) brax::write_all(log_, stamp() + line + "\n");
  }
  // Errors go to standard error, the error file and the log.
  void error(const std::string& line) {
    std::cerr << "brax: " << line << std::endl;
    if (errors_ >= 0) brax::write_all(errors_, stamp() + line + "\n");
    info("error: " + line);
  }

 private:
  static std::string stamp() {
    char text[64];
    const std::time_t now = std::time(nullptr);
    struct tm parts;
    gmtime_r(&now, &parts);
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ ", &parts);
    return text;
  }
  int log_ = -1;
  int errors_ = -1;
};

bool parse(int argc, char** argv, Options& options, std::string& problem) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") {
      ++i;
      break;
    }
    std::string* value = nullptr;
    if (word == "-logfile")
      value = &options.logfile;
    else if (word == "-error_file")
      value = &options.error_file;
    else if (word == "-t64")
      value = &options.tool64;
    else if (word == "-t")
      value = &options.tool32;
    else if (word == "-log")
      value = &options.tool_log;
    else if (word == "-tool")
      value = &options.tool;
    else if (word == "-result")
      value = &options.result_folder;
    else if (word == "-zca")
      value = &options.zca;
    if (!value) {
      problem = "unknown option '" + word + "'";
      return false;
    }
    if (i + 1 >= argc) {
      problem = "option " + word + " needs a value";
      return false;
    }
    *value = argv[++i];
  }
  for (; i < argc; ++i) options.app.push_back(argv[i]);
  if (options.tool != "zemlo") {
    problem = "unknown tool '" + options.tool + "' (only zemlo is known)";
    return false;
  }
  return true;
}

std::string joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += word;
  }
  return line;
}

// The tool log of one process: "<log>" with "-<pid>" before its ".log".
std::string process_log(const std::string& log, const std::string& pid) {
  const size_t dot = log.rfind('.');
  const bool ending = dot != std::string::npos && log.compare(dot, std::string::npos, ".log") == 0;
  return ending ? log.substr(0, dot) + "-" + pid + ".log" : log + "-" + pid;
}

// The same for Valgrind's --log-file, which puts the pid in place of "%p"
// and takes "%%" for "%".
std::string valgrind_log_pattern(const std::string& log) {
  std::string escaped;
  for (const char c : log) escaped += c == '%' ? std::string("%%") : std::string(1, c);
  return process_log(escaped, "%p");
}

// The MPI rank that the launcher of an MPI program gives each process.
std::string mpi_rank() {
  for (const char* name : {"OMPI_COMM_WORLD_RANK", "PMI_RANK", "PMIX_RANK"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    char* end = nullptr;
    const long rank = std::strtol(value, &end, 10);
    if (*end == '\0' && rank >= 0 && rank <= 0x7fffffff) return std::to_string(rank);
  }
  return "";
}

// Says why a result folder cannot take the run's files, or "".
// Whether the tool options in VALGRIND_OPTS turn data objects on (the last
// --objects= word counts, as Valgrind reads them).
bool objects_wanted() {
  const char* opts = std::getenv("VALGRIND_OPTS");
  if (!opts) return false;
  bool on = false;
  std::string word;
  for (const char* c = opts;; ++c) {
    if (*c == 0 || *c == ' ' || *c == '\t' || *c == '\n') {
      if (word.rfind("--objects=", 0) == 0) on = word == "--objects=yes";
      word.clear();
      if (*c == 0) break;
    } else {
      word += *c;
    }
  }
  return on;
}

std::string folder_problem(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0)
    return "the result folder '" + folder + "' cannot be used: " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "the result folder '" + folder + "' is not a folder";
  return "";
}

// Valgrind 3.19 does not read DWARF 5, clang's default debug information:
// it says so in the log and goes on without the program's functions and
// lines (or stops, for some programs).
bool log_shows_dwarf5(const std::string& log) {
  std::string text;
  if (!brax::read_file(log, text, kLogSearched)) return false;
  return text.find("unhandled dwarf2 abbrev form code") != std::string::npos ||
         text.find("debuginfo reader: ensure_valid failed") != std::string::npos;
}

std::string how_it_ended(int wait_status) {
  if (WIFSIGNALED(wait_status))
    return "the application was ended by signal " + std::to_string(WTERMSIG(wait_status));
  return "the application exited with status " + std::to_string(WEXITSTATUS(wait_status));
}

// A result file the run list names must be one the tool writes: directly
// in the result folder, ending in ".zres".
bool in_result_folder(const std::string& path, const std::string& folder) {
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  return path.size() > prefix.size() + 5 && path.compare(0, prefix.size(), prefix) == 0 &&
         path.find('/', prefix.size()) == std::string::npos &&
         path.compare(path.size() - 5, 5, ".zres") == 0;
}

// What prepare finds out for the run, and what run and report need.
struct Plan {
  Options options;
  std::string zca_as_typed;  // the loop file as named, for messages
  std::string app;           // the application's absolute path
  std::string lib;           // the tool's folder
  std::string valgrind;
  std::string run_list;
  std::vector<std::string> words;  // valgrind and its options
  std::vector<std::string> app_words;
};

// The first step: the command line, the application, the tool and
// Valgrind, the loop file, and the run list in the result folder. Returns 0
// when the run can start, or the status to exit with.
int prepare(int argc, char** argv, Log& log, Plan& plan) {
  Options& options = plan.options;
  std::string problem;
  if (!parse(argc, argv, options, problem)) {
    log.open(options);
    log.error(problem);
    std::cerr << "usage: brax -logfile <file> -error_file <file> -t64 <lib64 path> -t <lib32 path>"
                 " -log <file> -tool zemlo -result <folder> [-zca <loops file>] -- <app> [args]\n";
    return kUsageError;
  }
  // Valgrind and the tool get absolute paths: the application may change
  // its current folder before a process of it ends.
  plan.zca_as_typed = options.zca;
  for (std::string* path : {&options.logfile, &options.error_file, &options.tool64, &options.tool32,
                            &options.tool_log, &options.result_folder, &options.zca})
    *path = brax::absolute(*path);
  log.open(options);
  log.info("brax " + joined(std::vector<std::string>(argv + 1, argv + argc)));

  if (options.app.empty()) {
    log.error("no application given after --");
    return kCannotRun;
  }
  const char* path_variable = std::getenv("PATH");
  const std::string search_path = path_variable ? path_variable : "/usr/local/bin:/usr/bin:/bin";
  const auto found = brax::find_program(options.app[0], search_path);
  if (!found) {
    log.error("cannot find the application '" + options.app[0] + "'" +
              (options.app[0].find('/') == std::string::npos ? " on PATH" : "") +
              " (or it is not an executable file)");
    return kCannotRun;
  }
  plan.app = brax::absolute(*found);

  const brax::ElfClass elf = brax::program_class(plan.app);
  const bool is32 = elf == brax::ElfClass::k32;
  if (elf == brax::ElfClass::kUnknown) log.info("not an ELF program: taking the 64-bit tool");
  const std::string& tool = is32 ? options.tool32 : options.tool64;
  if (tool.empty()) {
    const zemlo::InstallLayout installed = zemlo::installed_layout();
    plan.lib = (is32 ? installed.lib32 : installed.lib64).string();
  } else {
    plan.lib = brax::folder_of(tool);
  }
  const std::string platform = is32 ? "x86-linux" : "amd64-linux";
  // Data objects need the program's allocator replaced, which Valgrind does
  // under the tool's second name alone (its preload library exists only
  // for that name): without objects, the program keeps its own.
  const std::string tool_name = objects_wanted() ? "zemloobj" : "zemlo";
  std::vector<std::string> needed = {tool_name + "-" + platform,
                                     "vgpreload_core-" + platform + ".so"};
  if (tool_name != "zemlo") needed.push_back("vgpreload_" + tool_name + "-" + platform + ".so");
  for (const std::string& file : needed) {
    if (::access((plan.lib + "/" + file).c_str(), R_OK) != 0) {
      log.error(std::string("the ") + (is32 ? "32" : "64") +
                "-bit zemlo tool is not installed: " + plan.lib + "/" + file + " is missing");
      return kCannotRun;
    }
  }
  const auto valgrind = brax::find_program("valgrind", search_path);
  if (!valgrind) {
    log.error("cannot find valgrind on PATH (install the valgrind package)");
    return kCannotRun;
  }
  plan.valgrind = *valgrind;

  if (!options.zca.empty()) {
    unsigned bad_line = 0;
    std::string problem;
    if (!brax::LoopFile::check(options.zca, bad_line, problem)) {
      if (bad_line == 0) {
        log.error("cannot read the loop definitions file '" + plan.zca_as_typed + "'" +
                  (problem.empty() ? "" : ": " + problem));
      } else {
        log.error("the loop definitions file '" + plan.zca_as_typed + "' holds no loop: line " +
                  std::to_string(bad_line) +
                  " is not a loop_begin or loop_end line (is it a loop definitions file?)");
      }
      return kUsageError;
    }
  }

  // Every process of the run appends what it wrote to this list.
  const std::string& folder = options.result_folder;
  if (const std::string why = folder_problem(folder); !why.empty()) {
    log.error(why);
    return kFolderError;
  }
  const int list_fd = brax::create_unique(folder, ".brax-run-", plan.run_list);
  if (list_fd < 0) {
    log.error("cannot write into the result folder '" + folder + "': " + std::strerror(errno));
    return kFolderError;
  }
  // Room for the lines of the run, so that they are written even when the
  // disk fills up during it.
  ::fallocate(list_fd, FALLOC_FL_KEEP_SIZE, 0, 1 << 20);
  ::close(list_fd);

  // Programs the application starts run under the tool too, each writing a
  // result file and a log of its own.
  plan.words = {plan.valgrind, "--tool=" + tool_name, "--trace-children=yes"};
  if (!options.tool_log.empty())
    plan.words.push_back("--log-file=" + valgrind_log_pattern(options.tool_log));
  if (!options.zca.empty()) plan.words.push_back("--zca=" + options.zca);
  plan.words.push_back("--result-dir=" + folder);
  plan.words.push_back("--run-list=" + plan.run_list);
  const std::string rank = mpi_rank();
  if (!rank.empty()) plan.words.push_back("--rank=" + rank);
  plan.app_words = {plan.app};
  plan.app_words.insert(plan.app_words.end(), options.app.begin() + 1, options.app.end());
  return 0;
}

// The second step: the application under Valgrind, while the loop file is
// read. Returns 0 when it ran (whatever its own status), or the status to
// exit with.
int run(const Plan& plan, Log& log, brax::LoopFile& loops, brax::ChildRun& child) {
  // The whole loop file is needed only after the run, to name what it
  // did not watch: it is read meanwhile.
  std::thread reading;
  if (!plan.options.zca.empty()) reading = std::thread([&] { loops.read(plan.options.zca); });

  brax::become_subreaper();
  const std::string& first = plan.options.app[0];
  const std::string program_name = first.substr(first.find_last_of('/') + 1);
  log.info("VALGRIND_LIB=" + plan.lib + " " + joined(plan.words) + " " + joined(plan.app_words));
  child = brax::run_child(plan.words, plan.app_words, plan.lib, program_name);
  if (reading.joinable()) reading.join();
  if (!child.started || !child.exec_error.empty()) {
    std::remove(plan.run_list.c_str());
    log.error(child.started ? "cannot start " + plan.valgrind + ": " + child.exec_error
                            : "cannot start a process for valgrind");
    return kCannotRun;
  }
  if (child.passed_on_signal)
    log.info("signal " + std::to_string(child.passed_on_signal) + " passed on to the run");
  return 0;
}

// The last step: the result files the run list names compressed and
// reported, the tool logs searched, the loops that went unused, the
// processes still running. Returns the status to exit with.
int report(const Plan& plan, Log& log, const brax::LoopFile& loops, const brax::ChildRun& child) {
  const Options& options = plan.options;
  const std::string& folder = options.result_folder;
  int status = 0;
  if (WIFEXITED(child.wait_status)) {
    status = WEXITSTATUS(child.wait_status);
  } else if (WIFSIGNALED(child.wait_status)) {
    status = 128 + WTERMSIG(child.wait_status);
  }
  log.info(how_it_ended(child.wait_status));

  std::string listed;
  brax::read_file(plan.run_list, listed, static_cast<size_t>(1) << 30);
  std::remove(plan.run_list.c_str());
  brax::RunList list = brax::parse_run_list(listed, loops.modules(), loops.loops());
  // The started program's file first, then the others in the order their
  // processes ended.
  std::stable_partition(list.results.begin(), list.results.end(),
                        [&](const brax::ProcessResult& r) { return r.pid == child.pid; });
  bool started_reported = false;
  std::set<std::string> logs = {process_log(options.tool_log, std::to_string(child.pid))};
  std::string problem;
  for (const brax::ProcessResult& result : list.results) {
    started_reported = started_reported || result.pid == child.pid;
    logs.insert(process_log(options.tool_log, std::to_string(result.pid)));
    if (!in_result_folder(result.path, folder)) continue;
    if (!result.written) {
      log.error("process " + std::to_string(result.pid) + " could not write its result file " +
                result.path + " (" + std::strerror(result.error) +
                "): the partial file was removed; " + how_it_ended(child.wait_status));
      status = kResultNotWritten;
      continue;
    }
    if (!brax::compress_result_file(result.path, problem))
      log.info("result file " + result.path + " left uncompressed: " + problem);
    log.info("result file: " + result.path);
    std::cerr << "brax: result file: " << result.path << std::endl;
  }
  if (!started_reported) {
    const std::string where =
        options.tool_log.empty()
            ? ""
            : " (see " + process_log(options.tool_log, std::to_string(child.pid)) + ")";
    log.error("no result file was written" + where);
  }
  for (const std::string& tool_log : logs) {
    if (options.tool_log.empty() || !log_shows_dwarf5(tool_log)) continue;
    log.error(
        "the program or a library it loads has DWARF 5 debug information (clang's default "
        "-g), which this Valgrind cannot read: its functions and source lines are missing "
        "(see " +
        tool_log + "); build with -gdwarf-4");
    break;
  }
  if (!options.zca.empty() && !list.results.empty()) {
    for (const std::string& line : loops.unused(list, kUnusedLines)) {
      std::cerr << line << "\n";
      log.info(line);
    }
  }
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  const std::vector<pid_t> left = brax::descendants(::getpid());
  if (!left.empty()) {
    log.error(std::to_string(left.size()) +
              " processes of the run are still running: their result files are written when "
              "they end, and not compressed");
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Log log;
  Plan plan;
  if (const int status = prepare(argc, argv, log, plan)) return status;
  brax::LoopFile loops;
  brax::ChildRun child;
  if (const int status = run(plan, log, loops, child)) return status;
  return report(plan, log, loops, child);
}
