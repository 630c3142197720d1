#include "resultfile/reader.h"

#include <errno.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "format/result_format.h"
#include "resultfile/byte_cursor.h"

namespace zemlorw1 {

namespace {

constexpr uint32_t kHeaderSize = ZRES_RECORD_HEADER_BYTES;
constexpr uint16_t kStringRecord = ZRES_RECORD_STRING;
constexpr uint16_t kDataRecord = ZRES_RECORD_DATA;
constexpr uint16_t kNewestRecordVersion = ZRES_RECORD_VERSION;
constexpr uint32_t kStringKeySize = ZRES_STRING_HEAD_BYTES - 2;  // before the text length
// Deflate cannot expand data by more than about 1032 to 1, so a larger claimed
// inflated size can never be filled; capping the buffer there keeps memory
// proportional to the file.
constexpr uint64_t kMaxInflateRatio = 1032;
constexpr uint64_t kInflateSlack = 4096;

struct Allocator {
  alloc_fn alloc;
  free_fn free;
};

// libdeflate takes one allocator for the whole process. It is set once to
// these two functions, which hand every request to the allocation pair of the
// reader running on the calling thread, so each reader's inflater comes from
// its own caller's pair, as the rest of its memory does.
thread_local const Allocator* current_allocator = nullptr;

void* deflate_alloc(size_t size) {
  return current_allocator ? current_allocator->alloc(size) : ::malloc(size);
}
void deflate_free(void* block) {
  if (current_allocator) {
    current_allocator->free(block);
  } else {
    ::free(block);
  }
}

// Routes libdeflate's allocations on this thread to `allocator` for the
// guard's lifetime.
class UsingAllocator {
 public:
  explicit UsingAllocator(const Allocator& allocator) : previous_(current_allocator) {
    static std::once_flag installed;
    std::call_once(installed, [] { libdeflate_set_memory_allocator(deflate_alloc, deflate_free); });
    current_allocator = &allocator;
  }
  ~UsingAllocator() { current_allocator = previous_; }
  UsingAllocator(const UsingAllocator&) = delete;
  UsingAllocator& operator=(const UsingAllocator&) = delete;

 private:
  const Allocator* previous_;
};

// One inflater for a whole pass over a file, made on the first compressed
// record: making one costs more than inflating a small record.
class Inflater {
 public:
  explicit Inflater(const Allocator& allocator) : allocator_(allocator) {}
  ~Inflater() {
    if (!decompressor_) return;
    UsingAllocator using_pair(allocator_);
    libdeflate_free_decompressor(decompressor_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates the zlib stream `source` into `destination`. True when the whole
  // stream fitted; `produced` then holds the bytes it made, which may be fewer
  // than the destination holds.
  bool inflate(const uint8_t* source, uint32_t source_size, uint8_t* destination,
               uint32_t destination_size, uint32_t* produced) {
    if (!decompressor_) {
      UsingAllocator using_pair(allocator_);
      decompressor_ = libdeflate_alloc_decompressor();
      if (!decompressor_) return false;
    }
    size_t made = 0;
    const libdeflate_result result = libdeflate_zlib_decompress(
        decompressor_, source, source_size, destination, destination_size, &made);
    if (result != LIBDEFLATE_SUCCESS) return false;
    if (produced) *produced = static_cast<uint32_t>(made);
    return true;
  }

 private:
  const Allocator& allocator_;
  libdeflate_decompressor* decompressor_ = nullptr;
};

// An open file descriptor as a byte source, read through a buffer: a file of
// a million small records would otherwise cost two system calls a record.
// Reads at least as large as the buffer go straight into the caller's memory.
class file_source_t final : public byte_source_t {
 public:
  file_source_t(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~file_source_t() override { std::free(buffer_); }
  file_source_t(const file_source_t&) = delete;
  file_source_t& operator=(const file_source_t&) = delete;

  uint64_t size() const override { return size_; }

  int64_t read(void* destination, uint64_t size) override {
    if (begin_ == end_) {
      if (size >= kBufferSize || !has_buffer()) return read_directly(destination, size);
      const int64_t got = read_directly(buffer_, kBufferSize);
      if (got <= 0) return got;
      begin_ = 0;
      end_ = static_cast<size_t>(got);
    }
    const size_t count = static_cast<size_t>(size < end_ - begin_ ? size : end_ - begin_);
    std::memcpy(destination, buffer_ + begin_, count);
    begin_ += count;
    return static_cast<int64_t>(count);
  }

  // All or nothing: a source that cannot seek (a pipe) consumes nothing here,
  // so the caller can read and discard the same bytes instead.
  bool skip(uint64_t size) override {
    const size_t buffered = end_ - begin_;
    if (size <= buffered) {
      begin_ += static_cast<size_t>(size);
      return true;
    }
    if (::lseek(fd_, static_cast<off_t>(size - buffered), SEEK_CUR) < 0) return false;
    begin_ = end_ = 0;
    return true;
  }

 private:
  static constexpr size_t kBufferSize = size_t{256} << 10;

  bool has_buffer() {
    // Memory for the buffer is the system's, not the caller's pair: it is
    // the reader's own, for the length of one pass, like its file descriptor.
    if (!buffer_) buffer_ = static_cast<uint8_t*>(std::malloc(kBufferSize));
    return buffer_ != nullptr;
  }

  int64_t read_directly(void* destination, uint64_t size) {
    while (true) {
      const ssize_t got = ::read(fd_, destination, size);
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  }

  int fd_;
  uint64_t size_;
  uint8_t* buffer_ = nullptr;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// Reads the result file one record at a time, knowing how much of the file is
// left so that no record can claim more bytes than exist.
class RecordStream {
 public:
  explicit RecordStream(byte_source_t& source) : source_(source), size_(source.size()) {}

  uint64_t remaining() const { return size_ - position_; }
  // Bytes of the source consumed so far.
  uint64_t position() const { return position_; }
  bool size_known() const { return size_ != UINT64_MAX; }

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

// False when the record could not be delivered.
bool read_string_record(RecordStream& stream, reader_callback_t* callback,
                        const Allocator& allocator) {
  uint8_t prefix[ZRES_STRING_HEAD_BYTES];  // key and text length
  if (!stream.read_exact(prefix, sizeof prefix)) return false;
  byte_cursor_t in(prefix, sizeof prefix);
  const uint8_t* key;
  uint16_t length;
  in.take(kStringKeySize, &key);
  in.u16(&length);
  auto* text = static_cast<char*>(allocator.alloc(length + 1u));
  if (!text) {
    stream.skip(length);
    return false;
  }
  const bool read = stream.read_exact(text, length);
  if (read) {
    text[length] = '\0';
    callback->on_string_record(key, text);
  }
  allocator.free(text);
  return read;
}

// Inflates `payload` when it is compressed. Returns the buffer holding the
// block record (the payload itself or a new one) and its usable length, or
// null when the record has to be dropped.
uint8_t* inflate_record(uint8_t* payload, uint32_t stored_size, uint32_t uncompressed_size,
                        const Allocator& allocator, Inflater& inflater, uint32_t* record_length) {
  if (uncompressed_size == 0) {
    *record_length = stored_size;
    return payload;
  }
  const uint64_t largest_possible = kMaxInflateRatio * stored_size + kInflateSlack;
  const auto capacity = static_cast<uint32_t>(
      uncompressed_size < largest_possible ? uncompressed_size : largest_possible);
  auto* inflated = static_cast<uint8_t*>(allocator.alloc(capacity));
  uint32_t produced = 0;
  const bool ok = inflated && inflater.inflate(payload, stored_size, inflated, capacity, &produced);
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

// False when the record could not be delivered.
bool read_data_record(RecordStream& stream, reader_callback_t* callback, const Allocator& allocator,
                      Inflater& inflater, uint32_t stored_size, uint32_t uncompressed_size,
                      uint64_t record_offset) {
  // A record longer than the rest of the file is cut short: drop it before
  // allocating what it claims.
  if (stored_size > stream.remaining()) {
    stream.skip(stored_size);
    return false;
  }
  auto* payload = static_cast<uint8_t*>(allocator.alloc(stored_size ? stored_size : 1));
  if (!payload) {
    stream.skip(stored_size);
    return false;
  }
  if (!stream.read_exact(payload, stored_size)) {
    allocator.free(payload);
    return false;
  }
  uint32_t record_length = 0;
  uint8_t* record =
      inflate_record(payload, stored_size, uncompressed_size, allocator, inflater, &record_length);
  if (!record) return false;
  bool delivered = false;

  auto* block = static_cast<block_data_t*>(allocator.alloc(sizeof(block_data_t)));
  if (block) {
    init_block_data(block, allocator.alloc, allocator.free);
    // The maps borrow their counters from the record buffer: a record's
    // counters are in memory once, however large it inflates.
    if (decode_block_data_in_place(block, record, &record_length) == decode_ok) {
      block->record_offset = record_offset;
      callback->on_data_record(block);
      delivered = true;
    }
    clear_block_data(block);
    allocator.free(block);
  }
  allocator.free(record);
  return delivered;
}

struct RecordHeader {
  uint16_t type = 0;
  uint16_t version = 0;
  uint32_t stored_size = 0;
  uint32_t uncompressed_size = 0;
};

RecordHeader parse_header(const uint8_t* bytes) {
  byte_cursor_t in(bytes, kHeaderSize);
  RecordHeader header;
  in.u16(&header.type);
  in.u16(&header.version);
  in.u32(&header.stored_size);
  in.u32(&header.uncompressed_size);
  return header;
}

// Reads the record whose header was just read and hands it to `callback` if
// it is one the reader delivers; true when it did. `record_offset` is where
// the header starts in the file.
bool read_record_body(RecordStream& stream, reader_callback_t* callback, const Allocator& allocator,
                      Inflater& inflater, const RecordHeader& header, uint64_t record_offset) {
  if (header.version > kNewestRecordVersion) {
    stream.skip(header.stored_size);
    return false;
  }
  if (header.type == kStringRecord) {
    // A string record's extent comes from its own length word.
    return read_string_record(stream, callback, allocator);
  }
  if (header.type == kDataRecord) {
    return read_data_record(stream, callback, allocator, inflater, header.stored_size,
                            header.uncompressed_size, record_offset);
  }
  stream.skip(header.stored_size);
  return false;
}

}  // namespace

void read_result_record(reader_callback_t* callback, byte_source_t* source, alloc_fn alloc,
                        free_fn free) {
  if (!callback || !source) return;
  const Allocator allocator{alloc ? alloc : ::malloc, free ? free : ::free};
  RecordStream stream(*source);
  Inflater inflater(allocator);
  uint8_t header[kHeaderSize];
  if (!stream.read_exact(header, kHeaderSize)) return;
  read_record_body(stream, callback, allocator, inflater, parse_header(header), 0);
}

bool inflate_payload(const uint8_t* source, uint32_t source_size, uint8_t* destination,
                     uint32_t destination_size, alloc_fn alloc, free_fn free, uint32_t* produced) {
  const Allocator allocator{alloc ? alloc : ::malloc, free ? free : ::free};
  Inflater inflater(allocator);
  return inflater.inflate(source, source_size, destination, destination_size, produced);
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
  read_result_fd(callback, fd, alloc, free);
  ::close(fd);
}

void read_result_fd(reader_callback_t* callback, int fd, alloc_fn alloc, free_fn free) {
  if (!callback) return;
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    callback->on_error(reader_cannot_open);
    return;
  }
  // The size of a pipe is not known up front; reads then find its end.
  uint64_t size = UINT64_MAX;
  if (S_ISREG(info.st_mode)) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    const uint64_t start = at > 0 ? static_cast<uint64_t>(at) : 0;
    const uint64_t end = static_cast<uint64_t>(info.st_size);
    size = end > start ? end - start : 0;
  }
  file_source_t source(fd, size);
  read_result_source(callback, &source, alloc, free);
}

void read_result_source(reader_callback_t* callback, byte_source_t* source, alloc_fn alloc,
                        free_fn free) {
  if (!callback || !source) return;
  const Allocator allocator{alloc ? alloc : ::malloc, free ? free : ::free};
  RecordStream stream(*source);
  Inflater inflater(allocator);

  uint8_t version_bytes[ZRES_VERSION_BYTES];
  // A file too short to hold its version is not a result file of any version.
  if (!stream.read_exact(version_bytes, sizeof version_bytes) ||
      load_le<uint16_t>(version_bytes) > ZRES_FILE_VERSION) {
    callback->on_error(reader_unsupported_version);
    return;
  }

  uint64_t passed_over = 0;
  uint64_t unread_tail = 0;
  uint8_t header[kHeaderSize];
  for (;;) {
    const uint64_t left = stream.remaining();
    const uint64_t record_offset = stream.position();
    if (!stream.read_exact(header, kHeaderSize)) {
      if (stream.size_known()) unread_tail = left;
      break;
    }
    const RecordHeader record = parse_header(header);
    const uint16_t type = record.type;
    const uint32_t stored_size = record.stored_size;
    if (read_record_body(stream, callback, allocator, inflater, record, record_offset)) continue;
    // A record that ran into the end of the file is the file's unread tail.
    if (stream.size_known() && stream.remaining() == 0 &&
        (type == kStringRecord || stored_size > left - kHeaderSize)) {
      unread_tail = left;
      break;
    }
    ++passed_over;
  }
  if (passed_over != 0 || unread_tail != 0) callback->on_incomplete(passed_over, unread_tail);
  callback->on_end();
}

}  // namespace zemlorw1
