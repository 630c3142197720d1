/*
 * Finds the program to run, tells its ELF class, and starts and supervises the tool's process.
 * run_child forks, learns through a pipe whether exec succeeded, then alternates between reaping
 * children and taking held signals until the started process has ended. It reaps with waitpid(-1),
 * so no other code may be waiting for a child of this process meanwhile.
 */
#include "launch.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "files.h"
#include "process_tree.h"

namespace brax {

namespace {

bool is_executable_file(const std::string& path) {
  struct stat st;
  // Folders usually pass the X_OK test as well; the regular-file test keeps them out.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Reads up to `size` bytes from the start of a file.
size_t read_head(const std::string& path, char* buffer, size_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return got;
}

ElfClass elf_class(const char* head, size_t size) {
  // The size test comes first because bytes of head beyond size were never filled in.
  if (size < EI_NIDENT || std::memcmp(head, ELFMAG, SELFMAG) != 0) return ElfClass::kUnknown;
  if (head[EI_CLASS] == ELFCLASS64) return ElfClass::k64;
  if (head[EI_CLASS] == ELFCLASS32) return ElfClass::k32;
  return ElfClass::kUnknown;
}

}  // namespace

std::optional<std::string> find_program(const std::string& name, const std::string& path_variable) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return name;
    return std::nullopt;
  }
  size_t start = 0;
  while (true) {
    const size_t end = path_variable.find(':', start);
    // "/bin::/usr/bin" gives the folders "/bin", "." and "/usr/bin" in turn. After the last colon
    // end is npos and substr takes the rest.
    std::string folder = path_variable.substr(start, end == std::string::npos ? end : end - start);
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

ElfClass program_class(const std::string& path) {
  char head[256];
  // One byte is held back for the terminator that stops the scans of the "#!" line.
  const size_t size = read_head(path, head, sizeof(head) - 1);
  if (size >= 2 && head[0] == '#' && head[1] == '!') {
    // "#! /path/to/interpreter [argument]": the interpreter decides.
    head[size] = '\0';
    const char* p = head + 2;
    while (*p == ' ' || *p == '\t') ++p;
    const char* end = p;
    while (*end && *end != ' ' && *end != '\t' && *end != '\n' && *end != '\r') ++end;
    // For "#!/usr/bin/env python3" this is "/usr/bin/env": the class is that of env, not of the
    // program env starts.
    const std::string interpreter(p, end);
    if (interpreter.empty()) return ElfClass::kUnknown;
    char interpreter_head[EI_NIDENT];
    return elf_class(interpreter_head,
                     read_head(interpreter, interpreter_head, sizeof(interpreter_head)));
  }
  return elf_class(head, size);
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

ChildRun run_child(const std::vector<std::string>& tool_words,
                   const std::vector<std::string>& app_words, const std::string& valgrind_lib,
                   const std::string& result_name) {
  ChildRun run;
  // The child tells the parent why exec failed through a pipe that closes
  // by itself when exec succeeds.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return run;

  // Held from before the fork, so that none is missed: sigwaitinfo below
  // takes them one by one.
  sigset_t held, before;
  sigemptyset(&held);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&held, signal);
  ::sigprocmask(SIG_BLOCK, &held, &before);

  const pid_t brax = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return run;
  }
  // A signal mask survives exec, so the child puts the old one back before it becomes the tool's
  // process.
  if (child == 0) {
    ::close(report[0]);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    // Should brax itself be killed, the run ends with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that ends after the prctl call; a changed parent pid
    // shows that brax ended before it.
    if (::getppid() != brax) ::_exit(127);
    std::vector<std::string> words = tool_words;
    words.push_back("--result-name=" + result_name);
    // exec keeps the pid, so the child's own pid here is the one the started tool will have.
    words.push_back("--result-pid=" + std::to_string(::getpid()));
    words.insert(words.end(), app_words.begin(), app_words.end());
    // These point into the strings of words, which must not change any more; execv needs the null
    // at the end.
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    ::setenv("VALGRIND_LIB", valgrind_lib.c_str(), 1);
    ::execv(pointers[0], pointers.data());
    write_all(report[1], std::string("E") + std::strerror(errno) + '\n');
    ::_exit(127);
  }

  ::close(report[1]);
  // The read returns 0 once no write end is open, which is why the parent closes its own first.
  // That happens when exec succeeds or the child exits.
  std::string reported;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(report[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reported.append(buffer, static_cast<size_t>(n));
  }
  ::close(report[0]);
  // For "EPermission denied\n" the newline is at 18, so 17 characters are taken from position 1.
  if (reported.size() > 1 && reported[0] == 'E')
    run.exec_error = reported.substr(1, reported.find('\n') - 1);

  // Set even when exec failed: a process was made, and exec_error tells the difference.
  run.started = true;
  run.pid = child;
  for (;;) {
    int status = 0;
    pid_t ended;
    bool done = false;
    // Several children that end close together can leave a single pending SIGCHLD, so each pass
    // reaps until none is left to reap. One that ends after this loop leaves its SIGCHLD pending,
    // and sigwaitinfo then returns at once.
    while ((ended = ::waitpid(-1, &status, WNOHANG)) > 0) {
      if (ended == child) {
        run.wait_status = status;
        done = true;
      }
    }
    if (done || (ended < 0 && errno == ECHILD)) break;
    siginfo_t info;
    if (::sigwaitinfo(&held, &info) < 0 || info.si_signo == SIGCHLD) continue;
    // Sent by the kernel (a terminal's ^C or hangup): the processes of the
    // run, in the terminal's process group, got it as well.
    if (info.si_code > 0) continue;
    run.passed_on_signal = info.si_signo;
    // Listed afresh for each signal, as the run may have started processes since the last one.
    for (const pid_t pid : descendants(brax)) ::kill(pid, info.si_signo);
  }
  // Processes told to end are given a moment to write their files, so that
  // the report names them too.
  for (int waited = 0; run.passed_on_signal && waited < 500; ++waited) {
    // An ended process stays in /proc until it is reaped, and descendants would go on finding it.
    // With 500 rounds of 20 ms the wait lasts about 10 seconds at most.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (descendants(brax).empty()) break;
    ::usleep(20000);
  }
  return run;
}

}  // namespace brax
