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
// the library folders of brax's own installation are used.  brax exits with the application's
// status (128 + n when signal n ended it), 127 when the application,
// Valgrind or the tool is missing, and 2 for a command line it does not
// understand or a loop definitions file it cannot read.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "compress.h"
#include "install/install_layout.h"
#include "launch.h"

namespace {

constexpr int kUsageError = 2;
constexpr int kCannotRun = 127;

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
  void open(const Options& options) {
    if (!options.logfile.empty()) log_.open(options.logfile, std::ios::app);
    if (!options.error_file.empty()) errors_.open(options.error_file, std::ios::app);
  }
  void info(const std::string& line) {
    if (log_) log_ << stamp() << line << std::endl;
  }
  // Errors go to standard error, the error file and the log.
  void error(const std::string& line) {
    std::cerr << "brax: " << line << std::endl;
    if (errors_) errors_ << stamp() << line << std::endl;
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
  std::ofstream log_;
  std::ofstream errors_;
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

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string problem;
  Log log;
  if (!parse(argc, argv, options, problem)) {
    log.open(options);
    log.error(problem);
    std::cerr << "usage: brax -logfile <file> -error_file <file> -t64 <lib64 path> -t <lib32 path>"
                 " -log <file> -tool zemlo -result <folder> [-zca <loops file>] -- <app> [args]\n";
    return kUsageError;
  }
  log.open(options);
  log.info("brax " + joined(std::vector<std::string>(argv + 1, argv + argc)));

  if (options.app.empty()) {
    log.error("no application given after --");
    return kCannotRun;
  }
  const char* path_variable = std::getenv("PATH");
  const std::string search_path = path_variable ? path_variable : "/usr/local/bin:/usr/bin:/bin";
  const auto app = brax::find_program(options.app[0], search_path);
  if (!app) {
    log.error("cannot find the application '" + options.app[0] + "'" +
              (options.app[0].find('/') == std::string::npos ? " on PATH" : "") +
              " (or it is not an executable file)");
    return kCannotRun;
  }

  const brax::ElfClass elf = brax::program_class(*app);
  const bool is32 = elf == brax::ElfClass::k32;
  if (elf == brax::ElfClass::kUnknown) log.info("not an ELF program: taking the 64-bit tool");
  const std::string& tool = is32 ? options.tool32 : options.tool64;
  std::string lib;
  if (tool.empty()) {
    const zemlo::InstallLayout installed = zemlo::installed_layout();
    lib = (is32 ? installed.lib32 : installed.lib64).string();
  } else {
    lib = brax::folder_of(tool);
  }
  const std::string platform = is32 ? "x86-linux" : "amd64-linux";
  for (const std::string& file : {"zemlo-" + platform, "vgpreload_core-" + platform + ".so"}) {
    if (::access((lib + "/" + file).c_str(), R_OK) != 0) {
      log.error(std::string("the ") + (is32 ? "32" : "64") +
                "-bit zemlo tool is not installed: " + lib + "/" + file + " is missing");
      return kCannotRun;
    }
  }
  const auto valgrind = brax::find_program("valgrind", search_path);
  if (!valgrind) {
    log.error("cannot find valgrind on PATH (install the valgrind package)");
    return kCannotRun;
  }
  if (!options.zca.empty() && ::access(options.zca.c_str(), R_OK) != 0) {
    log.error("cannot read the loop definitions file '" + options.zca + "'");
    return kUsageError;
  }

  // Programs the application starts with exec (a script's commands, say) run
  // under the tool too, each writing a result file of its own.
  std::vector<std::string> words = {*valgrind, "--tool=zemlo", "--trace-children=yes"};
  if (!options.tool_log.empty()) words.push_back("--log-file=" + options.tool_log);
  if (!options.zca.empty()) words.push_back("--zca=" + options.zca);
  words.push_back("--result-dir=" + options.result_folder);
  words.push_back("--result-file=@RESULT@");
  words.push_back("--result-pid=@PID@");
  words.push_back(*app);
  words.insert(words.end(), options.app.begin() + 1, options.app.end());

  const std::string program_name = options.app[0].substr(options.app[0].find_last_of('/') + 1);
  log.info("VALGRIND_LIB=" + lib + " " + joined(words));
  const brax::ChildRun run = brax::run_child(words, lib, options.result_folder, program_name);
  if (!run.started) {
    log.error("cannot start a process for valgrind");
    return kCannotRun;
  }
  if (!run.exec_error.empty()) {
    log.error("cannot start " + *valgrind + ": " + run.exec_error);
    return kCannotRun;
  }

  int status = 0;
  if (WIFEXITED(run.wait_status)) {
    status = WEXITSTATUS(run.wait_status);
    log.info("the application exited with status " + std::to_string(status));
  } else if (WIFSIGNALED(run.wait_status)) {
    status = 128 + WTERMSIG(run.wait_status);
    log.info("the application was ended by signal " + std::to_string(WTERMSIG(run.wait_status)));
  }

  if (!run.result_path.empty() && ::access(run.result_path.c_str(), F_OK) == 0) {
    std::string problem;
    if (!brax::compress_result_file(run.result_path, problem))
      log.info("result file left uncompressed: " + problem);
    log.info("result file: " + run.result_path);
    std::cerr << "brax: result file: " << run.result_path << std::endl;
  } else {
    const std::string where = options.tool_log.empty() ? "" : " (see " + options.tool_log + ")";
    log.error("no result file was written" + where);
  }
  return status;
}
