/*
 * Reads the hit maps of single records from a result file that stays open. A RecordFile owns the
 * descriptor from open until its destructor; read_maps has the reader decode the record at an
 * offset and hand it to a MapCopier, which copies the maps into the caller's vector.
 */
#include "model/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "resultfile/reader.h"

namespace zemlo {

namespace {

// Copies the maps of the one record it is handed. Nothing may be thrown
// through the reader: a failed copy is noted instead.
class MapCopier : public zemlorw1::reader_callback_t {
 public:
  MapCopier(std::vector<StoredMap>& maps, uint32_t only) : maps_(maps), only_(only) {}
  bool copied() const { return copied_; }

  void on_data_record(const zemlorw1::block_data_t* record) override {
    using namespace zemlorw1;
    try {
      // Clearing first means that no map of an earlier read remains in a reused vector.
      maps_.clear();
      maps_.resize(block_map_count(*record));
      for (unsigned i = 0; i < maps_.size(); ++i) {
        const map_data_t& map = *block_maps(*record)[i];
        StoredMap& stored = maps_[i];
        stored.side = map_side(map);
        stored.addr_size = map_addr_size(map);
        stored.scale_shift = map_scale_shift(map);
        // Widened before multiplying: a side of 65,536 has 2^32 cells, which 32 bits cannot hold.
        const size_t count = size_t{stored.side} * stored.side;
        // Maps that were not asked for still get their entry with side and scale, so indexes match
        // the record's.
        if (count > 0 && (only_ == RecordFile::kAllMaps || only_ == i)) {
          stored.cells.assign(map_cells(map), map_cells(map) + count);
          stored.edge_list_1.assign(map_edge_list_1(map), map_edge_list_1(map) + stored.side);
          stored.edge_list_2.assign(map_edge_list_2(map), map_edge_list_2(map) + stored.side);
        }
      }
      // Set only after the last map, so a copy cut short by lack of memory reads as failed.
      copied_ = true;
    } catch (const std::bad_alloc&) {
      maps_.clear();
    }
  }

 private:
  std::vector<StoredMap>& maps_;
  const uint32_t only_;
  bool copied_ = false;
};

}  // namespace

std::shared_ptr<const RecordFile> RecordFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  // Only regular files are taken; a directory, for one, can be opened for reading but is refused
  // here.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::shared_ptr<const RecordFile> file(new (std::nothrow) RecordFile(fd));
  // With no object made, no destructor will close the descriptor.
  if (!file) ::close(fd);
  return file;
}

RecordFile::~RecordFile() { ::close(fd_); }

bool RecordFile::read_maps(uint64_t offset, std::vector<StoredMap>& maps, uint32_t only) const {
  MapCopier copier(maps, only);
  // Success is judged by the callback: if the reader never hands over a record, copied() stays
  // false and `maps` is left as it was.
  zemlorw1::read_result_record_at(&copier, fd_, offset, nullptr, nullptr);
  return copier.copied();
}

}  // namespace zemlo
