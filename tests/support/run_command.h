// Runs programs for the tests and captures what they print: the one process
// runner of the tests, with one rule for the status.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zemlo::testing {

struct CommandResult {
  int status = -1;  // the exit status, or 128 + the signal number; -1 when it could not run
  std::string out;
  std::string err;
};

struct Command {
  std::vector<std::string> argv;  // argv[0] is the program's path; no shell in between
  // Changes to the test's own environment for the program: a value sets the
  // variable, nullopt removes it.
  std::map<std::string, std::optional<std::string>> environment;
  std::string working_dir;  // empty: the test's own
  // Standard output into a pipe rather than a file (standard error always
  // goes to a file, so a chatty program never blocks on a full pipe).
  bool out_to_pipe = false;
};

CommandResult run_command(const Command& command);
CommandResult run_command(const std::vector<std::string>& argv,
                          const std::string& working_dir = "");

// Runs the staged zemloclient with `args` in `working_dir`.
CommandResult run_client(const std::vector<std::string>& args, const std::string& working_dir = "");

// The standard output of a shell command line, for reading facts from tools
// such as nm, readelf or objdump.
std::string command_output(const std::string& shell_command);

// `err` without the explanatory lines the program adds to standard error
// (those beginning "zemloclient: "): what is left are the command's own
// messages.
std::string without_hints(const std::string& err);

}  // namespace zemlo::testing
