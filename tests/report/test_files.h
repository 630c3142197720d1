// Writing small files for the report tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace zemlo::testing {

// Writes `text` to `path`, making the folders on the way.
inline void write_text_file(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace zemlo::testing
