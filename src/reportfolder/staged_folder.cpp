#include "reportfolder/staged_folder.h"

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

std::string name_of(const std::string& text) {
  const auto slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// A fresh folder named `base` with its last six X replaced.
std::string make_hidden(const std::string& base, const char* where, const std::string& text,
                        std::string& error) {
  std::vector<char> pattern(base.begin(), base.end());
  pattern.push_back('\0');
  if (!mkdtemp(pattern.data())) {
    error =
        std::string("cannot create a folder ") + where + " " + text + ": " + std::strerror(errno);
    return "";
  }
  return pattern.data();
}

// A fresh hidden folder beside `text` ("<parent>/.<name>.zemlo-<kind>-XXXXXX").
std::string make_sibling(const std::string& text, const char* kind, std::string& error) {
  const auto slash = text.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : text.substr(0, slash + 1);
  // Keeps the hidden name within the 255 bytes a folder entry may have.
  const std::string name = name_of(text).substr(0, 200);
  return make_hidden(parent + "." + name + ".zemlo-" + kind + "-XXXXXX", "beside", text, error);
}

// A fresh hidden folder inside the folder `text` ("<text>/.zemlo-<kind>-XXXXXX").
std::string make_inside(const std::string& text, const char* kind, std::string& error) {
  return make_hidden(text + "/.zemlo-" + kind + "-XXXXXX", "in", text, error);
}

// mkdtemp makes a folder only its owner can enter; a report folder gets the
// mode mkdir gives, so that a web server or a colleague can read it.
void give_plain_folder_mode(const std::string& path) {
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) chmod(path.c_str(), (st.st_mode & 07000) | (0777 & ~mask));
}

// The first entry that could not be removed.
struct RemoveFailure {
  int error = 0;
  char name[256] = {};

  void record(int code, const char* entry) {
    if (error != 0) return;
    error = code;
    size_t i = 0;
    for (; entry[i] && i + 1 < sizeof name; ++i) name[i] = entry[i];
    name[i] = '\0';
  }
};

// Removes the entry `name` of the folder `parent` and everything below it,
// never following a link and never entering another mount (a bind mount
// inside stays, with all it holds). Only system calls are used: a signal
// handler calls this.
bool remove_tree_at(int parent, const char* name, const FileIdentity& top, int depth,
                    RemoveFailure& failure) {
  FileIdentity id;
  if (!identify(parent, name, id)) {
    if (errno == ENOENT) return true;
    failure.record(errno, name);
    return false;
  }
  if (!on_same_mount(id, top)) {
    failure.record(EBUSY, name);
    return false;
  }
  if (!id.is_folder()) {
    if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
    failure.record(errno, name);
    return false;
  }
  const int dir =
      depth > 64 ? -1 : openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  FileIdentity opened;
  if (dir < 0 || !identify(dir, "", opened) || !same_entry(opened, id)) {
    failure.record(dir < 0 ? (depth > 64 ? ELOOP : errno) : EAGAIN, name);
    if (dir >= 0) close(dir);
    return false;
  }
  bool complete = true;
  alignas(8) char buffer[4096];
  for (;;) {
    const long got = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      const char* child = entry->d_name;
      if (child[0] == '.' && (child[1] == '\0' || (child[1] == '.' && child[2] == '\0'))) continue;
      complete = remove_tree_at(dir, child, top, depth + 1, failure) && complete;
    }
  }
  close(dir);
  if (unlinkat(parent, name, AT_REMOVEDIR) == 0) return complete;
  failure.record(errno, name);
  return false;
}

bool remove_tree(const char* path, RemoveFailure& failure) {
  FileIdentity top;
  if (!identify(AT_FDCWD, path, top)) return errno == ENOENT;
  return remove_tree_at(AT_FDCWD, path, top, 0, failure);
}

bool remove_everything(const std::string& path, std::string& error) {
  RemoveFailure failure;
  if (remove_tree(path.c_str(), failure)) return true;
  error = std::string(failure.name) + ": " + std::strerror(failure.error);
  return false;
}

// rename(2) with flags; fails with EINVAL or ENOSYS where the file system or
// the kernel has no such rename.
int rename_with(const std::string& from, const std::string& to, unsigned flags) {
  return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

// The names in the open folder `dir`, but "." and "..".
std::vector<std::string> entries_of(int dir) {
  std::vector<std::string> names;
  const int listing = dup(dir);
  DIR* stream = listing < 0 ? nullptr : fdopendir(listing);
  if (!stream) {
    if (listing >= 0) close(listing);
    return names;
  }
  while (const dirent* entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(stream);
  return names;
}

// Moves the entry `name` from the folder `from` to the folder `to`, never
// over an entry of the same name.
bool move_entry(int from, int to, const std::string& name) {
  if (renameat2(from, name.c_str(), to, name.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (!unsupported(errno)) return false;
  if (faccessat(to, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return renameat(from, name.c_str(), to, name.c_str()) == 0;
}

// Ctrl-C, a hang-up or a kill while the report is being written: the
// half-written hidden folder is removed before the process ends as the signal
// says. Only system calls are used here, as a signal handler must.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
char g_staged_path[PATH_MAX];
volatile sig_atomic_t g_staged_armed = 0;

void remove_staged_and_end(int signal_number) {
  // The picture workers may still be writing into the folder while it is
  // removed: it is passed over again until it is gone (a bounded number of
  // times). Once its folders are gone, no picture can be written there.
  for (int pass = 0; g_staged_armed && pass < 1000 &&
                     faccessat(AT_FDCWD, g_staged_path, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
       ++pass) {
    RemoveFailure ignored;
    remove_tree(g_staged_path, ignored);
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

// A folder open for the moves of install_inside, closed on every path.
struct OpenFolder {
  int fd = -1;
  ~OpenFolder() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::optional<StagedFolder> StagedFolder::create(const std::string& final_path, bool inside,
                                                 std::string& error) {
  const std::string text = without_trailing_separators(final_path);
  const fs::path parent = fs::path(text).parent_path();
  std::error_code ec;
  if (!inside && !parent.empty()) fs::create_directories(parent, ec);
  const std::string path =
      inside ? make_inside(text, "new", error) : make_sibling(text, "new", error);
  if (path.empty()) return std::nullopt;
  if (!inside) give_plain_folder_mode(path);
  arm_cleanup(path);
  return StagedFolder(text, path);
}

StagedFolder::StagedFolder(StagedFolder&& other) noexcept
    : final_(std::move(other.final_)), path_(std::move(other.path_)), done_(other.done_) {
  other.done_ = true;  // the moved-from object owns nothing any more
}

StagedFolder::~StagedFolder() {
  if (done_) return;
  disarm_cleanup();
  std::string ignored;
  remove_everything(path_, ignored);
}

bool StagedFolder::keep(const std::string& why, std::string& error) {
  done_ = true;
  error = why + "; it was left as it is, and the new report is in " + path_;
  return false;
}

bool StagedFolder::install(const PlaceCheck& judged, const ReportShape& shape, std::string& error,
                           std::string& leftover) {
  // From here on the hidden name may hold what was at the final path: an
  // interruption must not remove it.
  disarm_cleanup();
  std::string old_place;
  const bool moved = judged.is_mount_point()
                         ? install_inside(judged, shape, error, old_place)
                         : install_beside(judged, shape, error, old_place, leftover);
  if (!moved) {
    if (!done_) arm_cleanup(path_);
    return false;
  }
  done_ = true;
  std::string why;
  if (!old_place.empty() && !remove_everything(old_place, why)) {
    leftover = "the previous report could not be removed completely (" + why +
               "); what remains is in " + old_place;
  }
  return true;
}

bool StagedFolder::install_beside(const PlaceCheck& judged, const ReportShape& shape,
                                  std::string& error, std::string& old_place,
                                  std::string& leftover) {
  const std::string appeared = final_ + " appeared while the report was written";
  if (judged.kind == PlaceKind::Nothing) {
    if (rename_with(path_, final_, RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST || errno == ENOTEMPTY) return keep(appeared, error);
    if (unsupported(errno)) {
      // Without RENAME_NOREPLACE the final path is looked at just before.
      struct stat st;
      if (lstat(final_.c_str(), &st) == 0) return keep(appeared, error);
      if (rename(path_.c_str(), final_.c_str()) == 0) return true;
    }
    error = "cannot move the new report to " + final_ + ": " + std::strerror(errno);
    return false;
  }
  // One atomic swap: the new report takes the final name and the old one the
  // hidden name, where it is confirmed to be what was judged before it goes.
  if (rename_with(path_, final_, RENAME_EXCHANGE) == 0) {
    const std::string why = confirm_place(path_, judged, shape);
    if (why.empty()) {
      old_place = path_;
      return true;
    }
    const std::string changed = final_ + " changed while the report was written (" + why + ")";
    if (rename_with(path_, final_, RENAME_EXCHANGE) == 0) return keep(changed, error);
    leftover = changed + "; the new report took its place, and what was there is in " + path_;
    return true;
  }
  if (!unsupported(errno)) {
    error = "cannot move the new report to " + final_ + ": " + std::strerror(errno);
    return false;
  }
  // Without an atomic swap: the old one steps aside first, then the new one
  // moves in; on failure the old one goes back.
  if (const std::string why = confirm_place(final_, judged, shape); !why.empty()) {
    return keep(final_ + " changed while the report was written (" + why + ")", error);
  }
  const bool folder = judged.identity.is_folder();
  const std::string aside = folder ? make_sibling(final_, "old", error) : path_ + ".old";
  if (aside.empty()) return false;
  if (rename(final_.c_str(), aside.c_str()) != 0) {
    error = "cannot move " + final_ + " aside: " + std::strerror(errno);
    if (folder) rmdir(aside.c_str());
    return false;
  }
  FileIdentity moved;
  if (!identify(AT_FDCWD, aside.c_str(), moved) || !same_entry(moved, judged.identity)) {
    rename(aside.c_str(), final_.c_str());
    return keep(appeared, error);
  }
  if (rename(path_.c_str(), final_.c_str()) != 0) {
    error = "cannot move the new report to " + final_ + ": " + std::strerror(errno);
    rename(aside.c_str(), final_.c_str());
    return false;
  }
  old_place = aside;
  return true;
}

bool StagedFolder::install_inside(const PlaceCheck& judged, const ReportShape& shape,
                                  std::string& error, std::string& old_place) {
  const std::string staged_name = name_of(path_);
  if (const std::string why = confirm_place(final_, judged, shape, staged_name); !why.empty()) {
    return keep(final_ + " changed while the report was written (" + why + ")", error);
  }
  OpenFolder top, staged, old;
  FileIdentity top_id;
  top.fd = open(final_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top.fd < 0 || !identify(top.fd, "", top_id) || !same_entry(top_id, judged.identity)) {
    return keep(final_ + " changed while the report was written", error);
  }
  staged.fd = openat(top.fd, staged_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::string old_name;
  if (judged.kind == PlaceKind::MountedReport) {
    const std::string old_path = make_inside(final_, "old", error);
    if (old_path.empty()) return false;
    old_name = name_of(old_path);
    old.fd = openat(top.fd, old_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  // The earlier report's entries step into the old folder, then the new
  // report's entries into the mount point; on failure every move is undone.
  std::vector<std::string> moved_out, moved_in;
  int failed = (staged.fd < 0 || (!old_name.empty() && old.fd < 0)) ? errno : 0;
  if (!old_name.empty()) {
    for (const std::string& name : entries_of(top.fd)) {
      if (failed || name == staged_name || name == old_name) continue;
      if (move_entry(top.fd, old.fd, name)) {
        moved_out.push_back(name);
      } else {
        failed = errno;
      }
    }
  }
  for (const std::string& name : failed ? std::vector<std::string>{} : entries_of(staged.fd)) {
    if (failed) break;
    if (move_entry(staged.fd, top.fd, name)) {
      moved_in.push_back(name);
    } else {
      failed = errno;
    }
  }
  if (failed) {
    for (const std::string& name : moved_in)
      renameat(top.fd, name.c_str(), staged.fd, name.c_str());
    for (const std::string& name : moved_out) renameat(old.fd, name.c_str(), top.fd, name.c_str());
    if (!old_name.empty()) unlinkat(top.fd, old_name.c_str(), AT_REMOVEDIR);
    error = "cannot move the new report into " + final_ + ": " + std::strerror(failed);
    return false;
  }
  unlinkat(top.fd, staged_name.c_str(), AT_REMOVEDIR);
  if (!old_name.empty()) old_place = final_ + "/" + old_name;
  return true;
}

}  // namespace zemlo
