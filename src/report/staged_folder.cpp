#include "report/staged_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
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

}  // namespace

std::optional<StagedFolder> StagedFolder::create(const std::string& final_path,
                                                 std::string& error) {
  const std::string text = without_trailing_separators(final_path);
  const fs::path parent = fs::path(text).parent_path();
  std::error_code ec;
  if (!parent.empty()) fs::create_directories(parent, ec);
  const std::string path = make_sibling(text, "new", error);
  if (path.empty()) return std::nullopt;
  return StagedFolder(text, path);
}

StagedFolder::StagedFolder(StagedFolder&& other) noexcept
    : final_(std::move(other.final_)), path_(std::move(other.path_)), installed_(other.installed_) {
  other.installed_ = true;  // the moved-from object owns nothing any more
}

StagedFolder::~StagedFolder() {
  if (installed_) return;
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
  std::string why;
  if (!remove_everything(old_place, why)) {
    leftover = "the previous report could not be removed completely (" + why +
               "); what remains is in " + old_place;
  }
  return true;
}

}  // namespace zemlo
