#include "report/output_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/velkut/velkut.h"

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
  std::string home = velkut::get_environ_value("HOME");
  if (!home.empty()) return home;
  const passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

// Paths that removing `output` must never take with it, fully resolved.
std::vector<fs::path> protected_paths(const std::string& result_file) {
  std::vector<fs::path> paths{"/"};
  std::error_code ec;
  for (const fs::path& path :
       {fs::path(result_file), fs::current_path(ec), fs::path(home_folder())}) {
    if (path.empty()) continue;
    fs::path real = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (!ec) paths.push_back(real);
  }
  return paths;
}

// "link/" names the link as much as "link" does; without the slash the link
// itself is examined instead of its target.
std::string without_trailing_separators(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool is_link(const std::string& text) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(text, ec));
}

}  // namespace

bool removal_would_lose_data(const std::string& output, const std::string& result_file) {
  const std::string text = without_trailing_separators(output);
  if (is_link(text)) return false;  // only the link would go, never what it points to
  std::error_code ec;
  const fs::path real = fs::canonical(text, ec);
  if (ec) return true;  // what would go cannot be told
  for (const fs::path& kept : protected_paths(result_file)) {
    if (is_same_or_below(kept, real)) return true;
  }
  return false;
}

CleanResult clean_output_folder(const std::string& output, const std::string& result_file) {
  const std::string text = without_trailing_separators(output);
  if (!velkut::path_t::exists(text)) return CleanResult::Clean;
  if (removal_would_lose_data(text, result_file)) return CleanResult::Refused;
  if (is_link(text)) {
    return velkut::remove_directory(velkut::path_t(text), false) ? CleanResult::Clean
                                                                 : CleanResult::Failed;
  }
  // The resolved path is removed: the very one that was checked.
  std::error_code ec;
  const fs::path real = fs::canonical(text, ec);
  if (ec) return CleanResult::Failed;
  return velkut::remove_directory(velkut::path_t(real.string()), true) ? CleanResult::Clean
                                                                       : CleanResult::Failed;
}

}  // namespace zemlo
