/*
 * Runs a program through fork and execve and returns its status with what it printed. The vector
 * overload and run_client only build arguments; both end in the Command overload, which prepares
 * everything, forks, collects the output and reaps the child. command_output is separate: it goes
 * through a shell with popen and does not report the exit status.
 */
#include "support/run_command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "support/files.h"

extern char** environ;

namespace zemlo::testing {

namespace {

std::vector<std::string> changed_environment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    // Changed variables are dropped here and those with a value are appended below, so a name
    // being set never appears twice.
    if (!changes.count(text.substr(0, text.find('=')))) entries.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// The result borrows the strings' buffers and ends with the null that execve expects. The strings
// must stay alive and unchanged while it is in use.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace

CommandResult run_command(const Command& command) {
  // Everything the child needs is prepared before fork: between fork and
  // exec the child only rewires descriptors.
  std::vector<std::string> argv_texts = command.argv;
  std::vector<std::string> env_texts = changed_environment(command.environment);
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);

  // Removed with its files on return, so both outputs have to be read before that.
  TempDir capture;
  const std::string out_path = capture / "out", err_path = capture / "err";
  // O_CLOEXEC keeps this descriptor out of the program that is run. The copies dup2 makes in the
  // child do not carry the flag, so standard output and error survive execve.
  const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int out_fd = -1;
  int pipe_fds[2] = {-1, -1};
  if (!command.out_to_pipe) {
    out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  } else if (pipe2(pipe_fds, O_CLOEXEC) == 0) {
    out_fd = pipe_fds[1];
  }
  CommandResult result;
  // With an empty argv, argv[0] would be the null terminator, so that case stops here too, with
  // status -1.
  if (err_fd < 0 || out_fd < 0 || argv_texts.empty()) {
    if (err_fd >= 0) close(err_fd);
    if (out_fd >= 0) close(out_fd);
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    return result;
  }

  const pid_t child = fork();
  if (child == 0) {
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    // _exit skips exit handlers and the flushing of stdio buffers copied from the test process.
    // Status 126 means the folder could not be entered, 127 that execve failed.
    if (!command.working_dir.empty() && chdir(command.working_dir.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent must give up its write end before reading, or read_all would never see the end of
  // the pipe.
  close(out_fd);
  close(err_fd);
  if (command.out_to_pipe) {
    // Drained before waitpid: a child that fills the pipe blocks until someone reads, and would
    // then never exit.
    result.out = read_all(pipe_fds[0]);
    close(pipe_fds[0]);
  }
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child) {
    // A child killed by SIGKILL, signal 9, gives 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  if (!command.out_to_pipe) result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

CommandResult run_command(const std::vector<std::string>& argv, const std::string& working_dir) {
  Command command;
  command.argv = argv;
  command.working_dir = working_dir;
  return run_command(command);
}

CommandResult run_client(const std::vector<std::string>& args, const std::string& working_dir) {
  std::vector<std::string> argv = {ZEMLO_CLIENT};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, working_dir);
}

std::string command_output(const std::string& shell_command) {
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(shell_command.c_str(), "r"), pclose);
  if (!pipe) return output;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, got);
  return output;
}

std::string without_hints(const std::string& err) {
  std::string kept;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    // end lies just past the newline, so kept lines retain theirs; a last line without one runs to
    // the end of the text.
    end = end == std::string::npos ? err.size() : end + 1;
    // 13 is the length of the prefix, so only the start of each line is compared.
    if (err.compare(start, 13, "zemloclient: ") != 0) kept += err.substr(start, end - start);
    start = end;
  }
  return kept;
}

}  // namespace zemlo::testing
