#include "reportfolder/output_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace zemlo {

namespace {

// True when `inner` is `outer` or lies below it; both fully resolved.
bool is_same_or_below(const fs::path& inner, const fs::path& outer) {
  auto inner_part = inner.begin();
  for (const auto& outer_part : outer) {
    if (outer_part.empty()) continue;  // the "" after a trailing separator
    if (inner_part == inner.end() || *inner_part != outer_part) return false;
    ++inner_part;
  }
  return true;
}

std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  const passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

struct Protected {
  fs::path path;  // fully resolved
  const char* what;
};

// Paths that removing the output must never take with it.
std::vector<Protected> protected_paths(const std::string& result_file) {
  std::vector<Protected> paths{{"/", "the root folder"}};
  std::error_code ec;
  const std::pair<fs::path, const char*> candidates[] = {
      {fs::path(result_file), "the result file"},
      {fs::current_path(ec), "the current folder"},
      {fs::path(home_folder()), "the home folder"},
  };
  for (const auto& [path, what] : candidates) {
    if (path.empty()) continue;
    fs::path real = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (!ec) paths.push_back({real, what});
  }
  return paths;
}

// "link/" names the link as much as "link" does; without the slash the link
// itself is examined instead of its target.
std::string without_trailing_separators(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string last_component(const std::string& text) {
  const auto slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// What removal would lose, or nullptr. `text` has no trailing separator.
const char* what_removal_would_lose(const std::string& text, const std::string& result_file) {
  struct stat st;
  if (lstat(text.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return nullptr;  // only the link goes
  std::error_code ec;
  const fs::path real = fs::canonical(text, ec);
  if (ec) return "what it holds";  // what would go cannot be told
  for (const Protected& kept : protected_paths(result_file)) {
    if (is_same_or_below(kept.path, real)) return kept.what;
  }
  return nullptr;
}

// Whether this process may remove an entry of the folder `dir` (`dir_id`)
// whose owner is `owner`: write and search access to the folder, and, in a
// folder with the sticky bit, ownership of the folder or the entry.
bool may_remove_entry_of(const std::string& dir, const FileIdentity& dir_id, uid_t owner) {
  if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  if (!(dir_id.mode & S_ISVTX) || geteuid() == 0) return true;
  return dir_id.uid == geteuid() || owner == geteuid();
}

std::string parent_of(const std::string& text) {
  const auto slash = text.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : text.substr(0, slash);
}

PlaceCheck refuse(std::string reason) { return PlaceCheck{false, std::move(reason), {}, {}}; }

// Reports hold no deeper folders than this; a deeper tree is not walked.
constexpr int kMaxDepth = 64;

// What a walk below a folder found. Links are looked at, never followed.
struct Survey {
  size_t entries = 0;         // at the top
  bool marked = false;        // the marker file at the top
  bool report_marks = false;  // hmaps/ or js/data.js
  std::string foreign;        // the first entry html does not write, relative
  std::string refusal;        // the first entry that cannot be removed: "<path>: <why>"
};

class Surveyor {
 public:
  Surveyor(const ReportShape& shape, const FileIdentity& top, const std::string& skip,
           Survey& survey)
      : shape_(shape), top_(top), skip_(skip), survey_(survey) {}

  // Walks the folder open as `dir`, which is `dir_id` at `dir_path`.
  void walk(int dir, const FileIdentity& dir_id, const std::string& dir_path,
            const std::string& relative, int depth) {
    const int listing = dup(dir);
    DIR* stream = listing < 0 ? nullptr : fdopendir(listing);
    if (!stream) {
      if (listing >= 0) close(listing);
      note(dir_path + ": " + std::strerror(errno));
      return;
    }
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(stream);
      if (!entry) {
        if (errno != 0) note(dir_path + ": " + std::strerror(errno));
        break;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || (depth == 0 && name == skip_)) continue;
      look_at(dir, dir_id, dir_path, relative, name, depth);
    }
    closedir(stream);
  }

 private:
  void look_at(int dir, const FileIdentity& dir_id, const std::string& dir_path,
               const std::string& relative, const std::string& name, int depth) {
    if (depth == 0) ++survey_.entries;
    const std::string path = dir_path + "/" + name;
    const std::string inside = relative.empty() ? name : relative + "/" + name;
    FileIdentity id;
    if (!identify(dir, name.c_str(), id)) {
      note(path + ": " + std::strerror(errno));
      return;
    }
    const bool folder = id.is_folder();
    if (depth == 0 && name == kReportMarkerName && S_ISREG(id.mode)) survey_.marked = true;
    if ((inside == "hmaps" && folder) || (inside == "js/data.js" && S_ISREG(id.mode))) {
      survey_.report_marks = true;
    }
    if (survey_.foreign.empty() && !shape_.written_by_html(inside, folder)) {
      survey_.foreign = inside + (folder ? "/" : "");
    }
    if (!may_remove_entry_of(dir_path, dir_id, id.uid)) note(path + ": " + std::strerror(EACCES));
    if (!on_same_mount(id, top_)) {
      note(path + ": " + std::strerror(EBUSY) + " (a mount point)");
      return;
    }
    if (!folder) return;
    if (depth + 1 >= kMaxDepth) {
      note(path + ": folders nested too deeply");
      return;
    }
    const int sub = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    FileIdentity opened;
    if (sub < 0 || !identify(sub, "", opened) || !same_entry(opened, id)) {
      note(path + ": " + std::strerror(sub < 0 ? errno : EAGAIN));
    } else {
      walk(sub, id, path, inside, depth + 1);
    }
    if (sub >= 0) close(sub);
  }

  void note(std::string why) {
    if (survey_.refusal.empty()) survey_.refusal = std::move(why);
  }

  const ReportShape& shape_;
  const FileIdentity& top_;
  const std::string& skip_;
  Survey& survey_;
};

// The verdict on the folder `shown` from its survey: empty, with `kind` set,
// when it may be replaced; otherwise why not.
std::string verdict(const Survey& survey, const std::string& shown, bool mount_point,
                    PlaceKind& kind) {
  if (survey.entries == 0) {
    // Nothing in it, or nothing that could be listed.
    if (!survey.refusal.empty()) return "cannot remove " + survey.refusal + "; nothing was removed";
    kind = mount_point ? PlaceKind::EmptyMountPoint : PlaceKind::EmptyFolder;
    return "";
  }
  if (!survey.marked && !survey.report_marks) {
    return shown + " is not empty and holds no report (no " + kReportMarkerName +
           ", hmaps/ or js/data.js); it is not replaced";
  }
  if (!survey.marked && !survey.foreign.empty()) {
    return shown + " is not empty and holds no report (no " + kReportMarkerName + ", and " +
           survey.foreign + " is none of a report's files); it is not replaced";
  }
  if (!survey.refusal.empty()) return "cannot remove " + survey.refusal + "; nothing was removed";
  kind = mount_point ? PlaceKind::MountedReport : PlaceKind::Report;
  return "";
}

// Opens the folder `dir_path` and surveys it.
std::string judge_folder(const std::string& dir_path, int parent, const std::string& name,
                         const FileIdentity& id, bool mount_point, const ReportShape& shape,
                         const std::string& skip, const std::string& shown, PlaceKind& kind) {
  const int dir = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  FileIdentity opened;
  if (dir < 0 || !identify(dir, "", opened) || !same_entry(opened, id)) {
    const int error = dir < 0 ? errno : EAGAIN;
    if (dir >= 0) close(dir);
    return "cannot look into " + shown + ": " + std::strerror(error);
  }
  Survey survey;
  Surveyor(shape, id, skip, survey).walk(dir, id, dir_path, "", 0);
  close(dir);
  return verdict(survey, shown, mount_point, kind);
}

// The folder that holds `text`, open, and what it is.
struct Parent {
  int fd = -1;
  FileIdentity id;
  ~Parent() {
    if (fd >= 0) close(fd);
  }
};

bool open_parent(const std::string& text, Parent& parent) {
  parent.fd = open(parent_of(text).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return parent.fd >= 0 && identify(parent.fd, "", parent.id);
}

}  // namespace

bool removal_would_lose_data(const std::string& output, const std::string& result_file) {
  return what_removal_would_lose(without_trailing_separators(output), result_file) != nullptr;
}

PlaceCheck check_output_place(const std::string& output, const std::string& result_file,
                              const ReportShape& shape) {
  if (output.empty()) return refuse("the output folder name is empty");
  const std::string text = without_trailing_separators(output);
  const std::string last = last_component(text);
  if (last == "." || last == "..") {
    return refuse("'" + output + "' ends in '" + last +
                  "': name the output folder itself, not '.' or '..'");
  }
  if (text == "/") return refuse("replacing " + output + " would remove the root folder");
  Parent parent;
  FileIdentity id;
  if (!open_parent(text, parent) || !identify(parent.fd, last.c_str(), id)) {
    return PlaceCheck{true, "", PlaceKind::Nothing, {}};  // nothing there to lose
  }
  if (id.is_link()) return PlaceCheck{true, "", PlaceKind::Link, id};
  if (!id.is_folder())
    return refuse(output + " is a file, not a report folder; it is not replaced");
  if (const char* lost = what_removal_would_lose(text, result_file)) {
    return refuse("replacing " + output + " would remove " + lost);
  }
  const bool mount_point = !on_same_mount(id, parent.id);
  // A mount point stays where it is: only what it holds is replaced.
  if (!mount_point && !may_remove_entry_of(parent_of(text), parent.id, id.uid)) {
    return refuse("cannot replace " + output + ": " + std::strerror(EACCES) + " in " +
                  parent_of(text));
  }
  PlaceCheck check{true, "", PlaceKind::Nothing, id};
  check.reason =
      judge_folder(text, parent.fd, last, id, mount_point, shape, "", output, check.kind);
  check.allowed = check.reason.empty();
  return check;
}

std::string confirm_place(const std::string& path, const PlaceCheck& judged,
                          const ReportShape& shape, const std::string& skip) {
  const std::string text = without_trailing_separators(path);
  const std::string last = last_component(text);
  Parent parent;
  FileIdentity id;
  if (!open_parent(text, parent) || !identify(parent.fd, last.c_str(), id) ||
      !same_entry(id, judged.identity) || (id.mode & S_IFMT) != (judged.identity.mode & S_IFMT)) {
    return "it is not what was there when the run began";
  }
  if (judged.kind == PlaceKind::Link) return "";
  PlaceKind kind = PlaceKind::Nothing;
  return judge_folder(text, parent.fd, last, id, judged.is_mount_point(), shape, skip, path, kind);
}

}  // namespace zemlo
