// What brax needs to know about the application and the installation before
// it starts Valgrind: where the program is, whether it is 32- or 64-bit, and
// where the matching tool lives.
#pragma once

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

// "<folder>/<program>-<pid>.zres", or with "-2", "-3", ... before ".zres"
// when that file exists already.
std::string new_result_path(const std::string& folder, const std::string& program, long pid);

// Runs argv[0] with argv and `valgrind_lib` as VALGRIND_LIB. Before it
// starts the program, the child reports the result file name it will use
// (made by new_result_path with its own pid) through `result_path`; the
// texts "@RESULT@" and "@PID@" in argv are replaced by that file and pid. Returns the wait status,
// or -1 when no child could be made.
struct ChildRun {
  int wait_status = 0;
  bool started = false;
  std::string result_path;
  std::string exec_error;  // why the program could not be started
};
ChildRun run_child(const std::vector<std::string>& argv, const std::string& valgrind_lib,
                   const std::string& result_folder, const std::string& program_name);

}  // namespace brax
