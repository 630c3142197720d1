#include "run_command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zemlo::testing {

namespace {
std::string slurp_and_remove(const std::string& path) {
  std::string text = read_file(path);
  std::filesystem::remove(path);
  return text;
}
}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, const std::string& working_dir) {
  // Output goes to files rather than pipes, so a chatty program can never
  // block on a full pipe while we wait for it.
  TempDir capture;
  const std::string out_path = capture / "out", err_path = capture / "err";
  const pid_t child = fork();
  if (child == 0) {
    if (!working_dir.empty() && chdir(working_dir.c_str()) != 0) _exit(126);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  CommandResult result;
  int status = 0;
  waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = slurp_and_remove(out_path);
  result.err = slurp_and_remove(err_path);
  return result;
}

TempDir::TempDir() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/zemlo_test_XXXXXX";
  path_ = mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string without_hints(const std::string& err) {
  std::string kept;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    end = end == std::string::npos ? err.size() : end + 1;
    if (err.compare(start, 13, "zemloclient: ") != 0) kept += err.substr(start, end - start);
    start = end;
  }
  return kept;
}

}  // namespace zemlo::testing
