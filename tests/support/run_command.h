// Runs a program for end-to-end tests and captures what it prints.
#pragma once

#include <string>
#include <vector>

namespace zemlo::testing {

struct CommandResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] is the program path) in `working_dir` (empty: the
// current one) and waits for it.
CommandResult run_command(const std::vector<std::string>& argv,
                          const std::string& working_dir = "");

// A fresh temporary folder, removed with everything inside when it goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);

// `err` without the explanatory lines the program adds to standard error
// (those beginning "zemloclient: "): what is left are the command's own
// messages.
std::string without_hints(const std::string& err);

}  // namespace zemlo::testing
