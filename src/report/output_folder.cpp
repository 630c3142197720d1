#include "report/output_folder.h"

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

bool is_kind(const std::string& path, mode_t kind) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// The marks every report folder has: its pictures' folder or its data file.
bool looks_like_report(const std::string& folder) {
  return is_kind(folder + "/hmaps", S_IFDIR) || is_kind(folder + "/js/data.js", S_IFREG);
}

bool is_empty_folder(const std::string& folder) {
  std::error_code ec;
  return fs::is_empty(folder, ec) && !ec;
}

// Whether this process may remove an entry of the folder `dir` (stat `dir_st`)
// whose owner is `owner`: write and search access to the folder, and, in a
// folder with the sticky bit, ownership of the folder or the entry.
bool may_remove_entry_of(const std::string& dir, const struct stat& dir_st, uid_t owner) {
  if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  if (!(dir_st.st_mode & S_ISVTX) || geteuid() == 0) return true;
  return dir_st.st_uid == geteuid() || owner == geteuid();
}

// Looks at every entry below the folder `dir` (links are not followed) and
// tells the first one that could not be removed, with the reason.
bool can_remove_below(const std::string& dir, const struct stat& dir_st, std::string& why) {
  if (faccessat(AT_FDCWD, dir.c_str(), R_OK | X_OK, AT_EACCESS) != 0) {
    why = dir + ": " + std::strerror(errno);
    return false;
  }
  DIR* stream = opendir(dir.c_str());
  if (!stream) {
    why = dir + ": " + std::strerror(errno);
    return false;
  }
  bool ok = true;
  while (ok) {
    errno = 0;
    const dirent* entry = readdir(stream);
    if (!entry) {
      if (errno != 0) {
        why = dir + ": " + std::strerror(errno);
        ok = false;
      }
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      why = path + ": " + std::strerror(errno);
      ok = false;
    } else if (!may_remove_entry_of(dir, dir_st, st.st_uid)) {
      why = path + ": " + std::strerror(EACCES);
      ok = false;
    } else if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != dir_st.st_dev) {
        why = path + ": " + std::strerror(EBUSY) + " (a mount point)";
        ok = false;
      } else {
        ok = can_remove_below(path, st, why);
      }
    }
  }
  closedir(stream);
  return ok;
}

std::string parent_of(const std::string& text) {
  const auto slash = text.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : text.substr(0, slash);
}

PlaceCheck refuse(std::string reason) { return PlaceCheck{false, std::move(reason)}; }

}  // namespace

bool removal_would_lose_data(const std::string& output, const std::string& result_file) {
  return what_removal_would_lose(without_trailing_separators(output), result_file) != nullptr;
}

PlaceCheck check_output_place(const std::string& output, const std::string& result_file) {
  if (output.empty()) return refuse("the output folder name is empty");
  const std::string text = without_trailing_separators(output);
  const std::string last = last_component(text);
  if (last == "." || last == "..") {
    return refuse("'" + output + "' ends in '" + last +
                  "': name the output folder itself, not '.' or '..'");
  }
  struct stat st;
  if (lstat(text.c_str(), &st) != 0) return PlaceCheck{true, ""};  // nothing there to lose
  if (S_ISLNK(st.st_mode)) return PlaceCheck{true, ""};
  if (!S_ISDIR(st.st_mode)) {
    return refuse(output + " is a file, not a report folder; it is not replaced");
  }
  if (const char* lost = what_removal_would_lose(text, result_file)) {
    return refuse("replacing " + output + " would remove " + lost);
  }
  const std::string parent = parent_of(text);
  struct stat parent_st;
  if (stat(parent.c_str(), &parent_st) != 0 || !may_remove_entry_of(parent, parent_st, st.st_uid)) {
    return refuse("cannot replace " + output + ": " + std::strerror(EACCES) + " in " + parent);
  }
  if (is_empty_folder(text)) return PlaceCheck{true, ""};
  if (!looks_like_report(text)) {
    return refuse(output +
                  " is not empty and holds no report (no hmaps/ or js/data.js); it is not "
                  "replaced");
  }
  std::string why;
  if (!can_remove_below(text, st, why))
    return refuse("cannot remove " + why + "; nothing was removed");
  return PlaceCheck{true, ""};
}

}  // namespace zemlo
