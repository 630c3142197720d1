#include "collect/process_runner.h"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>

namespace zemlo {

namespace {

// The shell's status for a command that was found but could not be run.
constexpr int kCannotRun = 127;

void write_all(int fd, const char* text, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, text, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    size -= static_cast<size_t>(written);
  }
}

// Runs in the forked child after execv failed. It must not touch the stdio or
// iostream buffers inherited from the parent (flushing them would print the
// parent's output twice) nor run exit handlers, so it writes straight to the
// descriptor and leaves with _exit.
[[noreturn]] void report_exec_failure_and_exit(const char* program, int error) {
  const char* reason = std::strerror(error);
  const char* parts[] = {"Failed to start ", program, ": ", reason, "\n"};
  // One write, so that the line is not interleaved with other writers.
  char line[4096];
  size_t used = 0;
  for (const char* part : parts) {
    const size_t size = std::strlen(part);
    const size_t room = sizeof(line) - 1 - used;
    const size_t take = size < room ? size : room;
    std::memcpy(line + used, part, take);
    used += take;
  }
  if (used > 0 && line[used - 1] != '\n') line[used++] = '\n';
  write_all(STDERR_FILENO, line, used);
  _exit(kCannotRun);
}

// The signals that end a run. While the child runs, those another process
// sends to this one are passed on to it (brax passes them on to every
// process of the run); those a terminal sends reach the child by
// themselves, as it is in the terminal's process group.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
volatile sig_atomic_t running_child = 0;
// A signal that came before the child was known, passed on once it is.
volatile sig_atomic_t early_signal = 0;

void pass_on(int signal, siginfo_t* info, void*) {
  if (info->si_code > 0) return;
  if (running_child > 0)
    ::kill(running_child, signal);
  else
    early_signal = signal;
}

class PassOnEndingSignals {
 public:
  PassOnEndingSignals() {
    struct sigaction action {};
    action.sa_sigaction = pass_on;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
      ::sigaction(kEndingSignals[i], &action, &before_[i]);
  }
  ~PassOnEndingSignals() {
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
      ::sigaction(kEndingSignals[i], &before_[i], nullptr);
    running_child = 0;
    early_signal = 0;
  }

 private:
  struct sigaction before_[std::size(kEndingSignals)];
};

std::string echo_line(const std::vector<std::string>& words) {
  std::string line;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line += ' ';
    line += words[i];
  }
  return line;
}

}  // namespace

int run_process(const std::vector<std::string>& words) {
  // Without a program there is nothing that could be started.
  if (words.empty()) return kCannotRun;

  // execv wants writable, null-terminated strings in a null-terminated array.
  std::vector<std::string> storage = words;
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (std::string& word : storage) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::cout << "Running brax:\n" << echo_line(words) << "\n";
  // Our lines must reach a file or pipe before anything the child writes to
  // the same one. std::cout may share stdio's buffer or keep its own, so both
  // are flushed.
  std::cout.flush();
  std::fflush(stdout);

  // From before the fork, so that no signal is missed; exec gives the child
  // the default actions again.
  const PassOnEndingSignals passing_on;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    execv(argv[0], argv.data());
    report_exec_failure_and_exit(argv[0], errno);
  }

  int status = 0;
  running_child = child;
  if (early_signal) ::kill(child, early_signal);
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A crashed or killed launcher is a failed collection; report it the way a
  // shell does.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

}  // namespace zemlo
