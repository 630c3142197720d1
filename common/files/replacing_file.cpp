/*
 * Makes a temporary file beside the real target of an output and later moves it over that target
 * with one rename. create() checks the path and works out mode and owner before it makes the file,
 * so a failure there leaves nothing behind. The caller writes through fd() and ends with commit();
 * discard(), which the destructor also calls, drops the file otherwise. An fd_ of -1 and an empty
 * temporary_ mark what is already given up, so discard() may run more than once.
 */
#include "files/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zemlo::files {

namespace {

// The mask can be read only by setting it, so it is 0 for a moment and then put back.
mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// "out" gives ".", "/out" gives "/" and "a/b/out" gives "a/b".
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

std::optional<ReplacingFile> ReplacingFile::create(const std::string& path, Links links,
                                                   std::string& problem, int& error) {
  error = 0;
  const std::string name = name_of(path);
  if (name.empty() || name == "." || name == "..") {
    problem = path + " names a folder, not a file";
    return std::nullopt;
  }
  problem = special_output_refusal(path, links);
  if (!problem.empty()) return std::nullopt;

  std::string target = path;
  struct stat existing {};
  bool replaces = false;
  if (::lstat(path.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
      error = errno;
      problem = path + " is a symbolic link that leads nowhere: " + std::strerror(error);
      return std::nullopt;
    }
    // From here on the link's end counts: its folder takes the temporary file, and the new stat
    // overwrites the link's own mode and owner in `existing`.
    target = resolved;
    if (::stat(target.c_str(), &existing) != 0) {
      error = errno;
      problem = path + ": " + std::strerror(error);
      return std::nullopt;
    }
    replaces = true;
  } else if (::lstat(path.c_str(), &existing) == 0) {
    replaces = true;
  } else if (errno != ENOENT) {
    error = errno;
    problem = path + ": " + std::strerror(error);
    return std::nullopt;
  }
  // For a new file; a umask of 022 makes this 0644.
  int mode = static_cast<int>(0666 & ~current_umask());
  int owner = -1, group = -1;
  if (replaces) {
    if (S_ISDIR(existing.st_mode)) {
      error = EISDIR;
      problem = path + " is a folder";
      return std::nullopt;
    }
    // A rename asks for permission on the folder only, so without this check a read-only file
    // would be replaced. AT_EACCESS tests the effective ids, as opening the file would.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      error = errno;
      problem = path + ": " + std::strerror(error);
      return std::nullopt;
    }
    mode = static_cast<int>(existing.st_mode & 0777);
    owner = static_cast<int>(existing.st_uid);
    group = static_cast<int>(existing.st_gid);
  }
  const std::string folder = folder_of(target);
  std::string temporary = folder + "/." + name_of(target) + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    problem = "cannot create a file in " + folder + ": " + std::strerror(error);
    return std::nullopt;
  }
  return ReplacingFile(fd, std::move(temporary), std::move(target), mode, owner, group);
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : fd_(other.fd_),
      temporary_(std::move(other.temporary_)),
      target_(std::move(other.target_)),
      mode_(other.mode_),
      owner_(other.owner_),
      group_(other.group_) {
  // The moved-from object is still destroyed; with these left set, its discard() would close the
  // descriptor and remove the file that now belong to the new object.
  other.fd_ = -1;
  other.temporary_.clear();
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

bool ReplacingFile::commit(int& error) {
  error = 0;
  // Only root can give a file away; for anyone else the new file is theirs,
  // as any file they write is. The owner goes first: a change of owner
  // clears the set-id bits, and the mode is set after it.
  if (owner_ >= 0 && ::fchown(fd_, static_cast<uid_t>(owner_), static_cast<gid_t>(group_)) != 0) {
    owner_ = -1;
  }
  if (::fchmod(fd_, static_cast<mode_t>(mode_)) != 0) error = errno;
  // fd_ is cleared before the close, so that discard() after a failure does not close the same
  // number again. A close may report a late write error, so the rename waits for its result.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temporary_.c_str(), target_.c_str()) != 0) error = errno;
  if (error != 0) {
    discard();
    return false;
  }
  temporary_.clear();
  return true;
}

}  // namespace zemlo::files
