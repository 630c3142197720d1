// A result file kept open while its tree lives, so that a hit map's counters
// can be read again when a picture needs them instead of being held from
// loading to the end: a file's counters can be gigabytes, and summary needs
// only their sums.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zemlo {

// The counters of one hit map as read again from the file.
struct StoredMap {
  uint32_t side = 0;
  uint32_t addr_size = 0;
  uint8_t scale_shift = 0;
  std::vector<uint64_t> cells;  // side × side, row by row
  std::vector<uint64_t> edge_list_1;
  std::vector<uint64_t> edge_list_2;
};

class RecordFile {
 public:
  // The file at `path`, when it is a regular file that can be opened (a pipe
  // cannot be read twice); null otherwise.
  static std::shared_ptr<const RecordFile> open(const std::string& path);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // The maps of the block record whose header starts at `offset`, each with
  // its counters (with `only`, the counters of that map alone); false when it
  // cannot be read or decoded any more (the file changed, or memory ran out).
  // Safe to call from several threads at once.
  static constexpr uint32_t kAllMaps = UINT32_MAX;
  bool read_maps(uint64_t offset, std::vector<StoredMap>& maps, uint32_t only = kAllMaps) const;

 private:
  explicit RecordFile(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace zemlo
