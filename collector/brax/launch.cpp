#include "launch.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace brax {

namespace {

bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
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
  if (size < EI_NIDENT || std::memcmp(head, ELFMAG, SELFMAG) != 0) return ElfClass::kUnknown;
  if (head[EI_CLASS] == ELFCLASS64) return ElfClass::k64;
  if (head[EI_CLASS] == ELFCLASS32) return ElfClass::k32;
  return ElfClass::kUnknown;
}

void write_all(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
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
  const size_t size = read_head(path, head, sizeof(head) - 1);
  if (size >= 2 && head[0] == '#' && head[1] == '!') {
    // "#! /path/to/interpreter [argument]": the interpreter decides.
    head[size] = '\0';
    const char* p = head + 2;
    while (*p == ' ' || *p == '\t') ++p;
    const char* end = p;
    while (*end && *end != ' ' && *end != '\t' && *end != '\n' && *end != '\r') ++end;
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

std::string new_result_path(const std::string& folder, const std::string& program, long pid) {
  const std::string stem = folder + "/" + program + "-" + std::to_string(pid);
  std::string path = stem + ".zres";
  for (int n = 2; exists(path) && n < 10000; ++n) path = stem + "-" + std::to_string(n) + ".zres";
  return path;
}

ChildRun run_child(const std::vector<std::string>& argv, const std::string& valgrind_lib,
                   const std::string& result_folder, const std::string& program_name) {
  ChildRun run;
  // The child tells the parent its result file, or why exec failed, through
  // a pipe that closes by itself when exec succeeds.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return run;

  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return run;
  }
  if (child == 0) {
    ::close(report[0]);
    const std::string result = new_result_path(result_folder, program_name, ::getpid());
    write_all(report[1], "R" + result + '\n');
    std::vector<std::string> words = argv;
    const std::string pid = std::to_string(::getpid());
    for (std::string& word : words) {
      size_t at = word.find("@RESULT@");
      if (at != std::string::npos) word.replace(at, 8, result);
      at = word.find("@PID@");
      if (at != std::string::npos) word.replace(at, 5, pid);
    }
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    ::setenv("VALGRIND_LIB", valgrind_lib.c_str(), 1);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGQUIT, SIG_DFL);
    ::execv(pointers[0], pointers.data());
    write_all(report[1], std::string("E") + std::strerror(errno) + '\n');
    ::_exit(127);
  }

  // Like a shell, let the application alone react to ^C and ^\.
  struct sigaction ignore {
  }, old_int{}, old_quit{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGQUIT, &ignore, &old_quit);

  ::close(report[1]);
  std::string reported;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(report[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reported.append(buffer, static_cast<size_t>(n));
  }
  ::close(report[0]);

  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGQUIT, &old_quit, nullptr);

  run.started = true;
  run.wait_status = status;
  size_t start = 0;
  while (start < reported.size()) {
    size_t end = reported.find('\n', start);
    if (end == std::string::npos) end = reported.size();
    const std::string line = reported.substr(start, end - start);
    if (!line.empty() && line[0] == 'R') run.result_path = line.substr(1);
    if (!line.empty() && line[0] == 'E') run.exec_error = line.substr(1);
    start = end + 1;
  }
  return run;
}

}  // namespace brax
