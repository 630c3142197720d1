// Small file helpers for the report tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace zemlo::testing {

// Writes `text` to `path`, making the folders on the way.
inline void write_text_file(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every file below `folder`, as paths relative to it.
inline std::set<std::string> files_below(const std::string& folder) {
  std::set<std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
    if (!entry.is_directory())
      files.insert(std::filesystem::relative(entry.path(), folder).string());
  }
  return files;
}

}  // namespace zemlo::testing
