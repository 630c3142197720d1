/*
 * Starts a program with fork and execve and hands back its exit status and both output streams.
 * The argument and environment arrays are built first, then the capture files or pipe are opened,
 * and after the fork the parent drains the pipe, waits, and reads the files. Standard error goes
 * to a file in both capture modes, so the parent has just one pipe to empty.
 */
#include "child_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace zemlo::testing {

namespace {

// Inherited entries named in the changes are dropped first and the set ones appended afterwards,
// so a changed variable cannot appear twice; a nullopt change is just the dropping.
std::vector<std::string> changed_environment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (!changes.count(name)) entries.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// The result points into the given strings, so they must outlive it unchanged. The closing null is
// what execve stops at.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof(buffer))) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

}  // namespace

ChildResult run_child(const ChildRun& run) {
  // Everything the child needs is prepared before fork: between fork and
  // exec the child only rewires descriptors.
  std::vector<std::string> argv_texts = run.argv;
  std::vector<std::string> env_texts = changed_environment(run.environment);
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);

  const std::string out_path = run.capture_folder + "/child.out";
  const std::string err_path = run.capture_folder + "/child.err";
  const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int out_fd = -1;
  int pipe_fds[2] = {-1, -1};
  if (run.capture == Capture::kFile) {
    out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else if (pipe(pipe_fds) == 0) {
    out_fd = pipe_fds[1];
  }
  ChildResult result;
  if (err_fd < 0 || out_fd < 0) return result;

  const pid_t child = fork();
  if (child == 0) {
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    // Exit codes 98 and 97 let a test tell a failed chdir from a failed execve. A relative argv[0]
    // is resolved after this change of folder.
    if (!run.working_folder.empty() && chdir(run.working_folder.c_str()) != 0) _exit(98);
    execve(argv[0], argv.data(), envp.data());
    _exit(97);
  }
  // The parent's copy of the write end has to go, or read_all would never see the end of the pipe.
  close(out_fd);
  close(err_fd);
  // Drained before waitpid, since a child that fills the pipe blocks until somebody reads it.
  if (run.capture == Capture::kPipe) {
    result.out = read_all(pipe_fds[0]);
    close(pipe_fds[0]);
  }
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  }
  if (run.capture == Capture::kFile) result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

}  // namespace zemlo::testing
