#include "loops/loop_definitions_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace zemlo {

namespace {
void append_hex(std::string& out, uint64_t value) {
  char digits[16];
  auto result = std::to_chars(digits, digits + sizeof digits, value, 16);
  out.append(digits, result.ptr);
}

// The system's reason for a failure with `error`, as its own line.
void print_reason(const std::string& path, int error) {
  if (error != 0) std::cerr << "zemloclient: " << path << ": " << std::strerror(error) << "\n";
}
}  // namespace

namespace {

mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

LoopDefinitionsFile::~LoopDefinitionsFile() {
  if (stream_.is_open()) discard();
}

bool LoopDefinitionsFile::create(const std::string& path) {
  path_ = path;
  temporary_.clear();
  struct stat existing {};
  if (stat(path.c_str(), &existing) == 0) {
    if (S_ISREG(existing.st_mode) && existing.st_nlink == 1) {
      // Replaced only at close, but refused now if it could not be written.
      const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      char resolved[PATH_MAX];
      if (fd >= 0 && realpath(path.c_str(), resolved)) {
        target_ = resolved;
        mode_ = static_cast<int>(existing.st_mode & 07777);
        owner_ = static_cast<int>(existing.st_uid);
        group_ = static_cast<int>(existing.st_gid);
        temporary_ = "-";
      }
      if (fd >= 0) ::close(fd);
    }
  } else if (errno == ENOENT && lstat(path.c_str(), &existing) != 0) {
    target_ = path;  // a new file (not a link that points nowhere)
    mode_ = static_cast<int>(0666 & ~current_umask());
    owner_ = group_ = -1;
    temporary_ = "-";
  }
  if (!temporary_.empty()) {
    std::string pattern = folder_of(target_) + "/." + name_of(target_) + ".XXXXXX";
    const int fd = mkstemp(pattern.data());
    temporary_.clear();
    if (fd >= 0) {
      ::close(fd);
      temporary_ = pattern;
      stream_.open(temporary_, std::ios::out | std::ios::trunc | std::ios::binary);
      if (!stream_.is_open()) {
        unlink(temporary_.c_str());
        temporary_.clear();
      }
    }
  }
  if (temporary_.empty()) stream_.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!stream_.is_open()) {
    const int error = errno;
    // "Filed" is the established text; tests and users' scripts match it.
    std::cerr << "Filed to create loop definitions file: " << path << "\n";
    print_reason(path, error);
    return false;
  }
  write_error_ = 0;
  return true;
}

void LoopDefinitionsFile::discard() {
  stream_.close();
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

void LoopDefinitionsFile::write_line(const char* keyword, const std::string& module_path,
                                     uint64_t address, uint64_t loop_number) {
  line_.clear();
  line_ += keyword;
  line_ += " \"";
  line_ += module_path;
  line_ += "\" 0x";
  append_hex(line_, address);
  line_ += ' ';
  append_hex(line_, loop_number);
  line_ += '\n';
  stream_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  // The stream forgets why; errno tells it right after the write that failed.
  if (!stream_ && write_error_ == 0) write_error_ = errno;
}

void LoopDefinitionsFile::write_loop_group(const std::string& module_path, uint64_t begin_address,
                                           const std::vector<LoopExit>& exits,
                                           uint64_t loop_number) {
  write_line("loop_begin", module_path, begin_address, loop_number);
  for (const LoopExit& exit : exits)
    write_line("loop_end", exit.module_path, exit.address, loop_number);
  stream_.put('\n');
  if (!stream_ && write_error_ == 0) write_error_ = errno;
}

bool LoopDefinitionsFile::close() {
  stream_.close();
  bool written = !stream_.fail();
  int error = write_error_ != 0 ? write_error_ : errno;
  if (written && !temporary_.empty()) {
    // Only root can give the replaced file's owner back; for anyone else the
    // new file is theirs, as any file they write is.
    if (owner_ >= 0 && chown(temporary_.c_str(), owner_, group_) != 0) owner_ = -1;
    written = chmod(temporary_.c_str(), static_cast<mode_t>(mode_)) == 0 &&
              rename(temporary_.c_str(), target_.c_str()) == 0;
    error = errno;
  }
  if (!written && !temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  if (!written) {
    std::cerr << "Failed to write loop definitions file: " << path_ << "\n";
    print_reason(path_, error);
    return false;
  }
  return true;
}

}  // namespace zemlo
