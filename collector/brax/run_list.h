// The run list as brax reads it after the run: its lines are those of
// common/format/run_list.h, which the tool writes (zm_report_run in
// collector/tool/zm_result.c).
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
