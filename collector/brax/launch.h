// What brax needs to know about the application and the installation before
// it starts Valgrind: where the program is, whether it is 32- or 64-bit, and
// where the matching tool lives.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace brax {

// Finds a program as a shell does: a name with a slash is taken as it is,
// any other name is looked up in the folders of PATH (an empty entry is the
// current folder). Returns the path of an executable regular file, or
// nothing.
std::optional<std::string> find_program(const std::string& name, const std::string& path_variable);

enum class ElfClass { kUnknown, k32, k64 };

// The ELF class of a program file. A script's "#!" line is followed once, to
// the interpreter it names.
ElfClass program_class(const std::string& path);

// The folder part of a path ("." for a bare name).
std::string folder_of(const std::string& path);

struct ChildRun {
  bool started = false;  // false: no process could be made
  pid_t pid = -1;
  int wait_status = 0;
  int passed_on_signal = 0;  // the last signal passed on to the run's processes
  std::string exec_error;    // why valgrind could not be started
};

// Runs `tool_words` (valgrind and its options) with VALGRIND_LIB set to
// `valgrind_lib`, then the tool's options naming the started process's
// result file after `result_name` and its own pid, then `app_words`, which
// are passed on untouched. Waits for that process; meanwhile SIGTERM,
// SIGINT, SIGHUP and SIGQUIT that another process sends brax are passed on
// to every process of the run (those a terminal sends reach them anyway),
// and processes orphaned in the run are reaped; after a signal was passed
// on, the run's processes are given up to 10 seconds to end. brax holds
// these signals from then on, so that it finishes its report.
ChildRun run_child(const std::vector<std::string>& tool_words,
                   const std::vector<std::string>& app_words, const std::string& valgrind_lib,
                   const std::string& result_name);

}  // namespace brax
