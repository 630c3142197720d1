/*
 * Creates file system objects that ordinary writes cannot produce, and reports failure as text
 * instead of failing the test. An empty string means success throughout: make_special_file returns
 * it, and SmallFileSystem counts as mounted while its reason is empty. The destructor therefore
 * unmounts only what the constructor mounted.
 */
#include "support/special_files.h"

#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace zemlo::testing {

SmallFileSystem::SmallFileSystem(const std::string& mount_point, size_t size, size_t room)
    : mount_point_(mount_point) {
  std::filesystem::create_directories(mount_point);
  if (geteuid() != 0) {
    why_not_ = "a full file system needs root to mount a small tmpfs";
    return;
  }
  const std::string options = "size=" + std::to_string(size) + ",mode=0755";
  if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    why_not_ = std::string("cannot mount a tmpfs (") + std::strerror(errno) +
               "): a full file system is not tested here";
    return;
  }
  // The filler lives outside the folders the commands write to.
  constexpr size_t kPage = 4096;
  std::ofstream filler(mount_point + "/filler", std::ios::binary);
  const std::string zeros(kPage, '\0');
  // With size 16384 and room 4096, pages are written at 0, 4096 and 8192, leaving 4096 bytes. A
  // room that is not a multiple of the page is rounded down. Adding room, rather than subtracting
  // it from size, avoids unsigned wraparound when room is larger.
  for (size_t filled = 0; filled + room < size; filled += kPage) filler.write(zeros.data(), kPage);
}

SmallFileSystem::~SmallFileSystem() {
  // MNT_DETACH takes the mount out of the tree even while something still has a file open on it.
  if (mounted()) umount2(mount_point_.c_str(), MNT_DETACH);
}

std::string make_special_file(const std::string& path, SpecialKind kind) {
  switch (kind) {
    case SpecialKind::Fifo:
      if (mkfifo(path.c_str(), 0644) != 0) return std::string("mkfifo: ") + std::strerror(errno);
      return "";
    case SpecialKind::Socket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // The path needs one byte more for its terminating null, so a length equal to the array is
      // already too long.
      if (path.size() >= sizeof address.sun_path) return "the socket's path is too long";
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      const bool bound =
          fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      // Saved at once, because close may change errno before the message is built.
      const int error = errno;
      // Closing the descriptor does not remove the socket's entry at path.
      if (fd >= 0) close(fd);
      return bound ? "" : std::string("a Unix socket: ") + std::strerror(error);
    }
    case SpecialKind::CharacterDevice:
      if (geteuid() != 0) return "a device node needs root (mknod)";
      if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0)
        return std::string("mknod: ") + std::strerror(errno);
      return "";
  }
  return "unknown kind";
}

}  // namespace zemlo::testing
