// The run list: a file brax makes in the result folder before the run and
// names to the tool (--run-list); every process of the run appends its
// lines to it when it ends (zm_report_run in collector/tool/zm_result.c):
//
//   result <pid> ok <path>
//   result <pid> failed <error number> <path>    (the partial file was removed)
//   loaded <pid> <ranges>      the loop file's modules it loaded
//   ran <pid> <ranges>         the loop file's loops that ran in it
//   mapped <pid> <path>        an object it loaded, when it did not load
//                              every module of the loop file
//
// <ranges> is "none" or indexes and ranges "0-4,7"; "%", line breaks in
// <path> are written as "%25", "%0a", "%0d".
#pragma once

#include <string>
#include <vector>

namespace brax {

struct ProcessResult {
  long pid = 0;
  bool written = false;
  int error = 0;  // errno of the failed write
  std::string path;
};

struct RunList {
  std::vector<ProcessResult> results;  // in the order the processes ended
  // Over all processes; sized to the loop file's modules and loops.
  std::vector<bool> modules_loaded;
  std::vector<bool> loops_ran;
  // The objects the processes loaded, each once, in the order first named.
  std::vector<std::string> mapped;
};

// Reads the list's text; indexes beyond `modules` and `loops` are ignored,
// as are lines it does not know.
RunList parse_run_list(const std::string& text, size_t modules, size_t loops);

}  // namespace brax
