// Small helpers shared by the image tests: hand-built hit maps and a scratch
// folder that disappears with the test.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/hit_map.h"

namespace zemlo::testing {

// A hit map of `side` × `side` cells given row by row (cell (i, j) at i × side + j).
inline std::unique_ptr<HitMap> make_map(uint32_t side, std::vector<uint64_t> cells,
                                        uint32_t addr_size = 8) {
  return std::make_unique<HitMap>(std::move(cells), std::vector<uint64_t>(side),
                                  std::vector<uint64_t>(side), addr_size, 0);
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zemlo-images-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // The names of everything in the folder.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
  std::string path_;
};

}  // namespace zemlo::testing
