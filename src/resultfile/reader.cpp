#include "resultfile/reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "resultfile/byte_cursor.h"

namespace zemlorw1 {

namespace {

constexpr uint32_t kHeaderSize = 12;
constexpr uint16_t kStringRecord = 0;
constexpr uint16_t kDataRecord = 1;
constexpr uint16_t kNewestRecordVersion = 1;
constexpr uint32_t kStringKeySize = 4;
// Deflate cannot expand data by more than about 1032 to 1, so a larger claimed
// inflated size can never be filled; capping the buffer there keeps memory
// proportional to the file.
constexpr uint64_t kMaxInflateRatio = 1032;
constexpr uint64_t kInflateSlack = 4096;

struct Allocator {
  alloc_fn alloc;
  free_fn free;
};

voidpf zlib_alloc(voidpf opaque, uInt items, uInt size) {
  const auto* allocator = static_cast<const Allocator*>(opaque);
  return allocator->alloc(static_cast<size_t>(items) * size);
}

void zlib_free(voidpf opaque, voidpf address) {
  static_cast<const Allocator*>(opaque)->free(address);
}

// An open file descriptor as a byte source.
class file_source_t final : public byte_source_t {
 public:
  file_source_t(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t size() const override { return size_; }
  int64_t read(void* buffer, uint64_t size) override {
    while (true) {
      const ssize_t got = ::read(fd_, buffer, size);
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  }
  bool skip(uint64_t size) override {
    return ::lseek(fd_, static_cast<off_t>(size), SEEK_CUR) >= 0;
  }

 private:
  int fd_;
  uint64_t size_;
};

// Reads the result file one record at a time, knowing how much of the file is
// left so that no record can claim more bytes than exist.
class RecordStream {
 public:
  explicit RecordStream(byte_source_t& source) : source_(source), size_(source.size()) {}

  uint64_t remaining() const { return size_ - position_; }

  // Reads exactly `size` bytes; false (and the stream at its end) otherwise.
  bool read_exact(void* buffer, uint64_t size) {
    if (size > remaining()) {
      position_ = size_;
      return false;
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < size) {
      const int64_t got = source_.read(bytes + done, size - done);
      if (got <= 0) {
        position_ = size_;
        return false;
      }
      done += static_cast<uint64_t>(got);
    }
    position_ += size;
    return true;
  }

  // Moves past `size` bytes without reading them when the source can (a pipe
  // has to be read).
  void skip(uint64_t size) {
    if (size >= remaining()) {
      position_ = size_;
      return;
    }
    if (source_.skip(size)) {
      position_ += size;
      return;
    }
    uint8_t discard[4096];
    while (size > 0) {
      const uint64_t chunk = size < sizeof discard ? size : sizeof discard;
      if (!read_exact(discard, chunk)) return;
      size -= chunk;
    }
  }

 private:
  byte_source_t& source_;
  uint64_t size_;
  uint64_t position_ = 0;
};

void read_string_record(RecordStream& stream, reader_callback_t* callback,
                        const Allocator& allocator) {
  uint8_t prefix[kStringKeySize + 2];  // key and text length
  if (!stream.read_exact(prefix, sizeof prefix)) return;
  byte_cursor_t in(prefix, sizeof prefix);
  const uint8_t* key;
  uint16_t length;
  in.take(kStringKeySize, &key);
  in.u16(&length);
  auto* text = static_cast<char*>(allocator.alloc(length + 1u));
  if (!text) {
    stream.skip(length);
    return;
  }
  if (stream.read_exact(text, length)) {
    text[length] = '\0';
    callback->on_string_record(key, text);
  }
  allocator.free(text);
}

// Inflates `payload` when it is compressed. Returns the buffer holding the
// block record (the payload itself or a new one) and its usable length, or
// null when the record has to be dropped.
uint8_t* inflate_record(uint8_t* payload, uint32_t stored_size, uint32_t uncompressed_size,
                        const Allocator& allocator, uint32_t* record_length) {
  if (uncompressed_size == 0) {
    *record_length = stored_size;
    return payload;
  }
  const uint64_t largest_possible = kMaxInflateRatio * stored_size + kInflateSlack;
  const auto capacity = static_cast<uint32_t>(
      uncompressed_size < largest_possible ? uncompressed_size : largest_possible);
  auto* inflated = static_cast<uint8_t*>(allocator.alloc(capacity));
  uint32_t produced = 0;
  const bool ok = inflated && inflate_payload(payload, stored_size, inflated, capacity,
                                              allocator.alloc, allocator.free, &produced);
  allocator.free(payload);
  if (!ok) {
    if (inflated) allocator.free(inflated);
    return nullptr;
  }
  // Only the bytes the stream produced are record content; the rest of the
  // buffer was never written.
  *record_length = produced;
  return inflated;
}

void read_data_record(RecordStream& stream, reader_callback_t* callback, const Allocator& allocator,
                      uint32_t stored_size, uint32_t uncompressed_size) {
  // A record longer than the rest of the file is cut short: drop it before
  // allocating what it claims.
  if (stored_size > stream.remaining()) {
    stream.skip(stored_size);
    return;
  }
  auto* payload = static_cast<uint8_t*>(allocator.alloc(stored_size ? stored_size : 1));
  if (!payload) {
    stream.skip(stored_size);
    return;
  }
  if (!stream.read_exact(payload, stored_size)) {
    allocator.free(payload);
    return;
  }
  uint32_t record_length = 0;
  uint8_t* record =
      inflate_record(payload, stored_size, uncompressed_size, allocator, &record_length);
  if (!record) return;

  auto* block = static_cast<block_data_t*>(allocator.alloc(sizeof(block_data_t)));
  if (block) {
    init_block_data(block, allocator.alloc, allocator.free);
    if (decode_block_data(block, record, &record_length) == decode_ok) {
      callback->on_data_record(block);
    }
    clear_block_data(block);
    allocator.free(block);
  }
  allocator.free(record);
}

}  // namespace

bool inflate_payload(const uint8_t* source, uint32_t source_size, uint8_t* destination,
                     uint32_t destination_size, alloc_fn alloc, free_fn free, uint32_t* produced) {
  Allocator allocator{alloc ? alloc : ::malloc, free ? free : ::free};
  z_stream stream{};
  stream.next_in = const_cast<Bytef*>(source);
  stream.avail_in = source_size;
  stream.next_out = destination;
  stream.avail_out = destination_size;
  stream.zalloc = zlib_alloc;
  stream.zfree = zlib_free;
  stream.opaque = &allocator;
  if (inflateInit(&stream) != Z_OK) return false;
  const int result = inflate(&stream, Z_FINISH);
  if (produced) *produced = static_cast<uint32_t>(stream.total_out);
  const int end = inflateEnd(&stream);
  return result == Z_STREAM_END && end == Z_OK;
}

int64_t memory_source_t::read(void* buffer, uint64_t size) {
  const uint64_t count = size < size_ - position_ ? size : size_ - position_;
  if (count > 0) std::memcpy(buffer, data_ + position_, count);
  position_ += count;
  return static_cast<int64_t>(count);
}

bool memory_source_t::skip(uint64_t size) {
  position_ = size < size_ - position_ ? position_ + size : size_;
  return true;
}

void read_result_file(reader_callback_t* callback, const char* path, alloc_fn alloc, free_fn free) {
  if (!callback) return;
  const int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    callback->on_error(reader_cannot_open);
    return;
  }
  // The size of a pipe is not known up front; reads then find its end.
  file_source_t source(fd,
                       S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : UINT64_MAX);
  read_result_source(callback, &source, alloc, free);
  ::close(fd);
}

void read_result_source(reader_callback_t* callback, byte_source_t* source, alloc_fn alloc,
                        free_fn free) {
  if (!callback || !source) return;
  const Allocator allocator{alloc ? alloc : ::malloc, free ? free : ::free};
  RecordStream stream(*source);

  uint8_t version_bytes[2];
  // A file too short to hold its version is not a result file of any version.
  if (!stream.read_exact(version_bytes, sizeof version_bytes) ||
      load_le<uint16_t>(version_bytes) > 1) {
    callback->on_error(reader_unsupported_version);
    return;
  }

  uint8_t header[kHeaderSize];
  while (stream.read_exact(header, kHeaderSize)) {
    byte_cursor_t in(header, kHeaderSize);
    uint16_t type, version;
    uint32_t stored_size, uncompressed_size;
    in.u16(&type);
    in.u16(&version);
    in.u32(&stored_size);
    in.u32(&uncompressed_size);
    if (version > kNewestRecordVersion) {
      stream.skip(stored_size);
    } else if (type == kStringRecord) {
      // A string record's extent comes from its own length word.
      read_string_record(stream, callback, allocator);
    } else if (type == kDataRecord) {
      read_data_record(stream, callback, allocator, stored_size, uncompressed_size);
    } else {
      stream.skip(stored_size);
    }
  }
  callback->on_end();
}

}  // namespace zemlorw1
