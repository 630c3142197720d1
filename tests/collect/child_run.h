// Runs a program as a child of the test with an environment of the test's
// choosing and captures what it writes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zemlo::testing {

enum class Capture { kFile, kPipe };

struct ChildRun {
  std::vector<std::string> argv;  // argv[0] is the program's path
  // Changes to the test's own environment: a value sets the variable, nullopt
  // removes it.
  std::map<std::string, std::optional<std::string>> environment;
  std::string working_folder;  // empty: the test's own
  std::string capture_folder;  // where the file capture is kept
  Capture capture = Capture::kFile;
};

struct ChildResult {
  int exit_status = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

ChildResult run_child(const ChildRun& run);

}  // namespace zemlo::testing
