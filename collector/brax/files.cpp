/*
 * Small helpers over plain system calls for paths, logs, uniquely named files and whole texts. A
 * descriptor they return belongs to the caller, who closes it; read_file closes its own. The read
 * and write loops start again when a signal interrupts them.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace brax {

std::string absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::vector<char> buffer(PATH_MAX);
  // ERANGE means the buffer is too small for the folder's name, so it doubles; on another error
  // the path goes back as given.
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return path;
    buffer.resize(buffer.size() * 2);
  }
  std::string folder = buffer.data();
  if (folder.back() != '/') folder += '/';
  // "./x" reads better as "x".
  size_t start = 0;
  while (path.compare(start, 2, "./") == 0) start += 2;
  // From "/tmp", "././x" becomes "/tmp/x".
  return folder + path.substr(start);
}

int open_log(const std::string& path) {
  // O_NONBLOCK: a FIFO planted at the name must not hang brax.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int create_unique(const std::string& folder, const std::string& prefix, std::string& path) {
  std::string name = folder + "/" + prefix + "XXXXXX";
  // mkostemp writes the chosen letters over the X's in name, so path is set only afterwards and
  // keeps its value on failure.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) path = name;
  return fd;
}

bool write_all(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    // A write may take only part of the text, so the next one continues where it stopped.
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

bool read_file(const std::string& path, std::string& text, size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  text.clear();
  char buffer[65536];
  while (text.size() < limit) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace brax
