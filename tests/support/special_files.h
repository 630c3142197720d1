// Special files made in a test's own folder: a small file system that is
// full, FIFOs, sockets and device nodes. Tests never aim a command at the
// machine's own devices.
#pragma once

#include <cstddef>
#include <string>

namespace zemlo::testing {

// A tmpfs of `size` bytes mounted at `mount_point` (made when missing),
// filled by a file "filler" so that only `room` bytes stay free; unmounted
// when it goes away. Mounting needs root: without it, or when the mount
// fails, mounted() is false and why_not() says why, for the test's skip.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& mount_point, size_t size, size_t room);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return why_not_.empty(); }
  const std::string& why_not() const { return why_not_; }

 private:
  std::string mount_point_;
  std::string why_not_;
};

enum class SpecialKind { Fifo, Socket, CharacterDevice };

// Makes a special file at `path`: a FIFO, a bound Unix socket (left bound
// to nothing that listens), or a character device node (the zero device's
// numbers: reads never end; needs root). Empty when made, otherwise why not, for a skip.
std::string make_special_file(const std::string& path, SpecialKind kind);

}  // namespace zemlo::testing
