// Streams the records of a result file to a callback.
//
// File: u16 version (0 or 1), then records back to back up to the end of the
// file. Record header (12 bytes, little endian):
//   u16 type (0 string, 1 data) | u16 version (0 or 1 understood)
//   u32 stored size | u32 uncompressed size (0: payload stored plain,
//   otherwise a zlib stream that inflates to that size)
// String payload: 4 key bytes | u16 length n | n text bytes.
// Data payload: one block record (see block_data.h).
#pragma once

#include <cstdint>

#include "resultfile/block_data.h"

namespace zemlorw1 {

// Receives the records of one pass over a file. Either on_error is called
// once and nothing else, or the records arrive in file order followed by one
// on_end. Pointers are valid only during the call.
//
// The first five operations are the interface's fixed slots, in this order;
// on_incomplete comes after them.
class reader_callback_t {
 public:
  virtual ~reader_callback_t() = default;
  // The interface's first slot: never called, and no receiver overrides it.
  // It is kept so that the slots after it stay where the interface puts them.
  virtual void reserved() {}
  virtual void on_string_record(const uint8_t* /*key*/, const char* /*text*/) {}
  virtual void on_data_record(const block_data_t* /*record*/) {}
  virtual void on_end() {}
  virtual void on_error(int /*code*/) {}
  // Before on_end, only when something was not delivered: how many records
  // were passed over (unknown kind or version, damaged) and how many bytes at
  // the end of the file could not be read as a whole record.
  virtual void on_incomplete(uint64_t /*records_passed_over*/, uint64_t /*unread_tail_bytes*/) {}
};

// Codes passed to on_error.
enum reader_error_t : int {
  reader_cannot_open = 1,
  reader_unsupported_version = 2,  // also a file too short to hold a version
};

// Where the reader takes the bytes of one result file from: an open file
// (read_result_file makes one) or memory (tests, fuzz targets).
class byte_source_t {
 public:
  virtual ~byte_source_t() = default;
  // The number of bytes the source holds; UINT64_MAX when that is not known
  // up front (a pipe): reads then find the end.
  virtual uint64_t size() const = 0;
  // Reads up to `size` bytes into `buffer`: the count read, 0 at the end,
  // negative on an error.
  virtual int64_t read(void* buffer, uint64_t size) = 0;
  // Moves past `size` bytes without reading them; false when the source cannot
  // (a pipe), and the reader then reads and discards them.
  virtual bool skip(uint64_t size) = 0;
};

// Bytes in memory, which must outlive the source.
class memory_source_t final : public byte_source_t {
 public:
  memory_source_t(const void* data, uint64_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  uint64_t size() const override { return size_; }
  int64_t read(void* buffer, uint64_t size) override;
  bool skip(uint64_t size) override;

 private:
  const uint8_t* data_;
  uint64_t size_;
  uint64_t position_ = 0;
};

// Reads the file at `path`, handing every string record and every data record
// that could be read, inflated and decoded to `callback`. Records of unknown
// type or version, and records that cannot be read whole, are passed over.
// All memory comes from `alloc`/`free` (null: malloc/free).
void read_result_file(reader_callback_t* callback, const char* path, alloc_fn alloc, free_fn free);

// The same pass over the bytes of `source`, from its start. on_error is only
// ever called with reader_unsupported_version: opening is the caller's job.
void read_result_source(reader_callback_t* callback, byte_source_t* source, alloc_fn alloc,
                        free_fn free);

// The same pass over the file open as `fd`, from its current position, which
// the caller opened and closes (read_result_file with the opening left to the
// caller, who may keep the file).
void read_result_fd(reader_callback_t* callback, int fd, alloc_fn alloc, free_fn free);

// Reads the one record whose header starts `source` (a source over a file
// from a data record's record_offset on) and hands it to `callback` as
// read_result_source would, or nothing when there is no such record. The
// record_offset it reports is 0; on_end and on_error are never called.
void read_result_record(reader_callback_t* callback, byte_source_t* source, alloc_fn alloc,
                        free_fn free);

// Inflates one zlib stream into `destination` (with libdeflate, whose working
// memory comes from the allocation pair). When `produced` is given it receives the number of
// bytes written. True when the whole stream fitted.
bool inflate_payload(const uint8_t* source, uint32_t source_size, uint8_t* destination,
                     uint32_t destination_size, alloc_fn alloc, free_fn free,
                     uint32_t* produced = nullptr);

}  // namespace zemlorw1
