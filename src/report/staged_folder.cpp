#include "report/staged_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace zemlo {

namespace {

std::string without_trailing_separators(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// A fresh hidden folder beside `text` ("<parent>/.<name>.zemlo-<kind>-XXXXXX").
std::string make_sibling(const std::string& text, const char* kind, std::string& error) {
  const auto slash = text.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : text.substr(0, slash + 1);
  // Keeps the hidden name within the 255 bytes a folder entry may have.
  const std::string name = text.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 200);
  std::vector<char> pattern;
  const std::string base = parent + "." + name + ".zemlo-" + kind + "-XXXXXX";
  pattern.assign(base.begin(), base.end());
  pattern.push_back('\0');
  if (!mkdtemp(pattern.data())) {
    error = "cannot create a folder beside " + text + ": " + std::strerror(errno);
    return "";
  }
  return pattern.data();
}

bool remove_everything(const std::string& path, std::string& error) {
  std::error_code ec;
  fs::remove_all(path, ec);  // never follows symbolic links
  if (ec) error = path + ": " + ec.message();
  return !ec;
}

// rename(2) with flags; fails with EINVAL or ENOSYS where the file system or
// the kernel has no such rename.
int rename_with(const std::string& from, const std::string& to, unsigned flags) {
  return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

// Ctrl-C, a hang-up or a kill while the report is being written: the
// half-written hidden folder is removed before the process ends as the signal
// says. Only system calls are used here, as a signal handler must.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
char g_staged_path[PATH_MAX];
volatile sig_atomic_t g_staged_armed = 0;

void remove_tree_at(int parent, const char* name, int depth) {
  if (unlinkat(parent, name, 0) == 0 || errno != EISDIR || depth > 64) return;
  const int dir = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char buffer[4096];
  for (;;) {
    const long got = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      const char* child = entry->d_name;
      if (child[0] == '.' && (child[1] == '\0' || (child[1] == '.' && child[2] == '\0'))) continue;
      remove_tree_at(dir, child, depth + 1);
    }
  }
  close(dir);
  unlinkat(parent, name, AT_REMOVEDIR);
}

void remove_staged_and_end(int signal_number) {
  // The picture workers may still be writing into the folder while it is
  // removed: it is passed over again until it is gone (a bounded number of
  // times). Once its folders are gone, no picture can be written there.
  for (int pass = 0; g_staged_armed && pass < 1000 &&
                     faccessat(AT_FDCWD, g_staged_path, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
       ++pass) {
    remove_tree_at(AT_FDCWD, g_staged_path, 0);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void arm_cleanup(const std::string& path) {
  if (path.size() >= sizeof g_staged_path) return;
  std::memcpy(g_staged_path, path.c_str(), path.size() + 1);
  g_staged_armed = 1;
  for (int signal_number : kCleanupSignals) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    if (current.sa_handler != SIG_DFL) continue;  // ignored (nohup) or handled elsewhere
    struct sigaction action {};
    action.sa_handler = remove_staged_and_end;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

void disarm_cleanup() { g_staged_armed = 0; }

}  // namespace

std::optional<StagedFolder> StagedFolder::create(const std::string& final_path,
                                                 std::string& error) {
  const std::string text = without_trailing_separators(final_path);
  const fs::path parent = fs::path(text).parent_path();
  std::error_code ec;
  if (!parent.empty()) fs::create_directories(parent, ec);
  const std::string path = make_sibling(text, "new", error);
  if (path.empty()) return std::nullopt;
  arm_cleanup(path);
  return StagedFolder(text, path);
}

StagedFolder::StagedFolder(StagedFolder&& other) noexcept
    : final_(std::move(other.final_)), path_(std::move(other.path_)), installed_(other.installed_) {
  other.installed_ = true;  // the moved-from object owns nothing any more
}

StagedFolder::~StagedFolder() {
  if (installed_) return;
  disarm_cleanup();
  std::string ignored;
  remove_everything(path_, ignored);
}

bool StagedFolder::install(std::string& error, std::string& leftover) {
  struct stat st;
  const bool something_there = lstat(final_.c_str(), &st) == 0;
  if (!something_there) {
    if (rename_with(path_, final_, RENAME_NOREPLACE) == 0 ||
        (unsupported(errno) && rename(path_.c_str(), final_.c_str()) == 0)) {
      installed_ = true;
      disarm_cleanup();
      return true;
    }
    error = "cannot move the new report to " + final_ + ": " + std::strerror(errno);
    return false;
  }
  // One atomic swap: the new report takes the final name and the old one the
  // hidden name, from where it is removed.
  std::string old_place = path_;
  if (rename_with(path_, final_, RENAME_EXCHANGE) != 0) {
    if (!unsupported(errno)) {
      error = "cannot move the new report to " + final_ + ": " + std::strerror(errno);
      return false;
    }
    // Without an atomic swap: the old one steps aside first, then the new one
    // moves in; on failure the old one goes back.
    if (S_ISDIR(st.st_mode)) {
      old_place = make_sibling(final_, "old", error);
      if (old_place.empty()) return false;
    } else {
      old_place = path_ + ".old";
    }
    if (rename(final_.c_str(), old_place.c_str()) != 0) {
      error = "cannot move " + final_ + " aside: " + std::strerror(errno);
      if (S_ISDIR(st.st_mode)) rmdir(old_place.c_str());
      return false;
    }
    if (rename(path_.c_str(), final_.c_str()) != 0) {
      error = "cannot move the new report to " + final_ + ": " + std::strerror(errno);
      rename(old_place.c_str(), final_.c_str());
      return false;
    }
  }
  installed_ = true;
  disarm_cleanup();
  std::string why;
  if (!remove_everything(old_place, why)) {
    leftover = "the previous report could not be removed completely (" + why +
               "); what remains is in " + old_place;
  }
  return true;
}

}  // namespace zemlo
