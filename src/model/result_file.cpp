#include "model/result_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>

#include "model/decimal_text.h"
#include "resultfile/reader.h"

namespace zemlo {

namespace {

// The bytes of a regular file from `offset` on, read with pread: the
// descriptor's own position is never used, so any number of threads may read
// at once.
class FileRange final : public zemlorw1::byte_source_t {
 public:
  FileRange(int fd, uint64_t offset, uint64_t file_size)
      : fd_(fd), position_(offset), size_(file_size > offset ? file_size - offset : 0) {}
  uint64_t size() const override { return size_; }
  int64_t read(void* buffer, uint64_t size) override {
    while (true) {
      const ssize_t got = ::pread(fd_, buffer, size, static_cast<off_t>(position_));
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) position_ += static_cast<uint64_t>(got);
      return got;
    }
  }
  bool skip(uint64_t size) override {
    position_ += size;
    return true;
  }

 private:
  int fd_;
  uint64_t position_;
  uint64_t size_;
};

// Reads everything `fd` gives into `data`; 0, or the errno of the failure.
int read_all(int fd, std::string& data) {
  char chunk[1 << 16];
  while (true) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    data.append(chunk, static_cast<size_t>(got));
  }
}

// Hands `use` the counters of the one record it is handed, when the record is
// still the one `block` was loaded from. It runs inside the reader, which
// nothing may be thrown through: what `use` throws is kept for the caller.
class CountersUser : public zemlorw1::reader_callback_t {
 public:
  CountersUser(const Block& block, std::vector<MapCounters>& views,
               std::vector<const MapCounters*>& given, const ResultFile::MapsUse& use)
      : block_(block), views_(views), given_(given), use_(use) {}

  bool called() const { return called_; }
  const std::exception_ptr& thrown() const { return thrown_; }

  void on_data_record(const zemlorw1::block_data_t* record) override {
    using namespace zemlorw1;
    if (called_ || block_id(*record) != static_cast<uint32_t>(block_.id())) return;
    const auto& maps = block_.maps();
    for (size_t i = 0; i < maps.size() && i < block_map_count(*record); ++i) {
      const map_data_t& stored = *block_maps(*record)[i];
      if (given_[i] || !same_map(*maps[i], stored)) continue;
      const size_t side = map_side(stored);
      views_[i] = {static_cast<uint32_t>(side),
                   {map_cells(stored), side * side},
                   {map_edge_list_1(stored), side},
                   {map_edge_list_2(stored), side}};
      given_[i] = &views_[i];
    }
    called_ = true;
    try {
      use_(given_);
    } catch (...) {
      thrown_ = std::current_exception();
    }
  }

 private:
  // True when `stored` gives what loading found for `map`: a file changed
  // since must not give counters that disagree with what was shown.
  static bool same_map(const HitMap& map, const zemlorw1::map_data_t& stored) {
    uint64_t hits = stored.cells_sum;
    uint64_t max_cell = stored.cells_max;
    if (!stored.cells_summed) {
      const size_t side = stored.side;
      sum_cells({stored.cells, side * side}, hits, max_cell);
    }
    return stored.side == map.side() && stored.addr_size == map.addr_size() &&
           stored.scale_shift == map.scale_shift() && hits == map.hits() &&
           max_cell == map.max_cell();
  }

  const Block& block_;
  std::vector<MapCounters>& views_;
  std::vector<const MapCounters*>& given_;
  const ResultFile::MapsUse& use_;
  bool called_ = false;
  std::exception_ptr thrown_;
};

std::string version_not_supported(const uint8_t* version, uint64_t size) {
  if (size < 2) {
    return "it is too short to be a result file (" + counted(size, "byte", "bytes") + ")";
  }
  const unsigned number = version[0] | (version[1] << 8);
  return "not a result file, or one of version " + std::to_string(number) +
         ", which is not supported (versions 0 and 1 are)";
}

}  // namespace

// A regular file kept open, or a copy of the bytes of one that cannot be read
// twice.
class ResultFile::Bytes {
 public:
  Bytes(int fd, uint64_t size) : fd_(fd), size_(size) {}
  explicit Bytes(std::string data) : data_(std::move(data)), size_(data_.size()) {}
  ~Bytes() {
    if (fd_ >= 0) ::close(fd_);
  }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;

  // Loads the tree from the start of the bytes, the counters left in them.
  LoadOutcome load(Block& root, uint64_t held_bytes) const {
    if (fd_ >= 0) return load_result_fd(root, fd_, KeepCounters::InFile, held_bytes);
    zemlorw1::memory_source_t source(data_.data(), data_.size());
    return load_result_source(root, source, KeepCounters::InFile, held_bytes);
  }

  // Reads the one record that starts `offset` bytes in.
  void read_record(zemlorw1::reader_callback_t& callback, uint64_t offset) const {
    if (fd_ >= 0) {
      struct stat info;
      if (::fstat(fd_, &info) != 0) return;
      FileRange source(fd_, offset, static_cast<uint64_t>(info.st_size));
      zemlorw1::read_result_record(&callback, &source, nullptr, nullptr);
      return;
    }
    if (offset > data_.size()) return;
    zemlorw1::memory_source_t source(data_.data() + offset, data_.size() - offset);
    zemlorw1::read_result_record(&callback, &source, nullptr, nullptr);
  }

  // Why the reader refused the file's version.
  std::string version_failure() const {
    uint8_t version[2] = {0, 0};
    if (fd_ >= 0) {
      if (size_ >= 2 && ::pread(fd_, version, 2, 0) != 2) return "it cannot be read";
    } else if (size_ >= 2) {
      std::memcpy(version, data_.data(), 2);
    }
    return version_not_supported(version, size_);
  }

 private:
  int fd_ = -1;
  std::string data_;
  uint64_t size_;
};

ResultFile::ResultFile() : root_(std::make_unique<Block>()) {}
ResultFile::ResultFile(std::unique_ptr<Block> root) : root_(std::move(root)) {}
ResultFile::~ResultFile() = default;
ResultFile::ResultFile(ResultFile&&) noexcept = default;
ResultFile& ResultFile::operator=(ResultFile&&) noexcept = default;

ResultFile ResultFile::open(const std::string& path, uint64_t held_bytes) {
  ResultFile file;
  file.path_ = path;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    file.failure_ = errno == ENOENT ? "no such file" : std::strerror(errno);
    return file;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    file.failure_ = std::strerror(errno);
    ::close(fd);
    return file;
  }
  if (S_ISDIR(info.st_mode)) {
    file.failure_ = "it is a folder, not a result file";
    ::close(fd);
    return file;
  }
  if (S_ISREG(info.st_mode)) {
    file.bytes_ = std::make_unique<const Bytes>(fd, static_cast<uint64_t>(info.st_size));
  } else {
    // A pipe can be read once only: its bytes are kept, and records are read
    // again from them.
    std::string data;
    int error = 0;
    try {
      error = read_all(fd, data);
    } catch (const std::bad_alloc&) {
      error = ENOMEM;
    }
    ::close(fd);
    if (error != 0) {
      file.failure_ = std::strerror(error);
      return file;
    }
    file.bytes_ = std::make_unique<const Bytes>(std::move(data));
  }
  file.load(held_bytes);
  return file;
}

ResultFile ResultFile::from_bytes(const void* data, size_t size) {
  ResultFile file;
  file.bytes_ = std::make_unique<const Bytes>(std::string(static_cast<const char*>(data), size));
  file.load();
  return file;
}

void ResultFile::load(uint64_t held_bytes) {
  LoadOutcome outcome = bytes_->load(*root_, held_bytes);
  notes_ = outcome.notes;
  records_ = std::move(outcome.records);
  if (outcome.error == zemlorw1::reader_unsupported_version) {
    failure_ = bytes_->version_failure();
  } else if (outcome.error != 0) {
    failure_ = "it cannot be read";
  }
}

void ResultFile::with_maps(const Block& block, const MapsUse& use) const {
  const auto& maps = block.maps();
  std::vector<MapCounters> views(maps.size());
  std::vector<const MapCounters*> given(maps.size(), nullptr);
  bool from_file = false;
  for (size_t i = 0; i < maps.size(); ++i) {
    const HitMap& map = *maps[i];
    if (map.holds_counters()) {
      views[i] = map.counters();
      given[i] = &views[i];
    } else if (map.side() == 0) {
      given[i] = &views[i];  // nothing to read
    } else {
      from_file = true;
    }
  }
  if (from_file && bytes_) {
    CountersUser user(block, views, given, use);
    bytes_->read_record(user, block.record_offset());
    if (user.thrown()) std::rethrow_exception(user.thrown());
    if (user.called()) return;
  }
  use(given);
}

uint64_t counter_bytes(const Block& block) {
  uint64_t bytes = 0;
  for (const auto& map : block.maps()) {
    const uint64_t side = map->side();
    bytes += (side * side + 2 * side) * sizeof(uint64_t);
  }
  return bytes;
}

bool loaded_or_reported(const ResultFile& file, std::ostream& message) {
  if (file.loaded()) return true;
  message << "Failed to load file: " << file.path() << "\n";
  message.flush();  // before the explanation, when both go to one terminal
  std::cerr << "zemloclient: " << file.path() << ": " << file.failure() << "\n";
  return false;
}

}  // namespace zemlo
