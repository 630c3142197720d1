/*
 * Gathers the records of a result file in memory and writes them out in large pieces. The version
 * bytes go in at creation, then string and data records pass through put into buffer_, which flush
 * empties to the descriptor whenever it is full enough. The first write error is kept in error_
 * and stops later writing, so a caller hears of it only from finish, which has to be the last
 * call.
 */
#include "merge/result_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "format/block_record.h"
#include "format/record_deflater.h"
#include "format/result_format.h"

namespace zemlo {

namespace {

// Plain records of this size or less are stored as they are, as brax does.
constexpr size_t kSmallestDeflated = 64;
constexpr size_t kBufferSize = 1 << 20;

}  // namespace

std::string fields_text(const std::vector<RecordField>& fields) {
  std::string text;
  for (const RecordField& field : fields) {
    text += field.name;
    text += '=';
    // A newline ends a field, so a value has to stay on one line: "a\nb" is written as "a b".
    for (const char c : field.value) text += c == '\n' || c == '\r' ? ' ' : c;
    text += '\n';
  }
  return text;
}

ResultWriter::ResultWriter(files::ReplacingFile file)
    : file_(std::move(file)), deflater_(std::make_unique<RecordDeflater>()) {
  // The room beyond the flush threshold lets a small record cross it without the string
  // reallocating.
  buffer_.reserve(kBufferSize + 4096);
}

// Defined here, where RecordDeflater is a complete type, as its unique_ptr needs.
ResultWriter::~ResultWriter() = default;

std::unique_ptr<ResultWriter> ResultWriter::create(const std::string& path, std::string& problem) {
  int error = 0;
  std::optional<files::ReplacingFile> file =
      files::ReplacingFile::create(path, files::Links::Refuse, problem, error);
  if (!file) return nullptr;
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<ResultWriter> writer(new ResultWriter(std::move(*file)));
  uint8_t version[ZRES_VERSION_BYTES];
  zres_put(version, ZRES_FILE_VERSION, ZRES_VERSION_BYTES);
  writer->put(version, sizeof version);
  return writer;
}

void ResultWriter::put(const void* data, size_t size) {
  buffer_.append(static_cast<const char*>(data), size);
  if (buffer_.size() >= kBufferSize) flush();
}

void ResultWriter::flush() {
  const char* at = buffer_.data();
  size_t left = buffer_.size();
  // A write may take fewer bytes than asked, so the loop goes on from where it stopped; an
  // interrupted one is tried again.
  while (left > 0 && error_ == 0) {
    const ssize_t wrote = ::write(file_.fd(), at, left);
    if (wrote < 0) {
      if (errno != EINTR) error_ = errno;
      continue;
    }
    at += wrote;
    left -= static_cast<size_t>(wrote);
  }
  // After an error the unwritten bytes are dropped too, so the buffer does not keep growing.
  buffer_.clear();
}

void ResultWriter::add_string(const char key[4], std::string_view text) {
  const size_t length = std::min<size_t>(text.size(), ZRES_STRING_MAX);
  uint8_t head[ZRES_RECORD_HEADER_BYTES + ZRES_STRING_HEAD_BYTES];
  uint8_t* at = zres_put_record_header(head, ZRES_RECORD_STRING, ZRES_RECORD_VERSION,
                                       zres_string_payload_size(static_cast<uint32_t>(length)), 0);
  at = zres_put_bytes(at, key, 4);
  zres_put(at, length, 2);
  put(head, sizeof head);
  put(text.data(), length);
}

bool ResultWriter::add_block(const BlockRecord& block) {
  record_.clear();
  // Nothing has been put yet, so a refused block leaves the output as it was.
  if (!append_block_record(block, record_)) return false;

  uint8_t header[ZRES_RECORD_HEADER_BYTES];
  if (record_.size() > kSmallestDeflated &&
      deflater_->pack(std::span(reinterpret_cast<const uint8_t*>(record_.data()), record_.size()),
                      packed_)) {
    zres_put_record_header(header, ZRES_RECORD_DATA, ZRES_RECORD_VERSION,
                           static_cast<uint32_t>(packed_.size()),
                           static_cast<uint32_t>(record_.size()));
    put(header, sizeof header);
    put(packed_.data(), packed_.size());
  } else {
    // A last size of 0 marks a record stored plain; a deflated one gives its unpacked size there.
    // Records that pack declines also end up here.
    zres_put_record_header(header, ZRES_RECORD_DATA, ZRES_RECORD_VERSION,
                           static_cast<uint32_t>(record_.size()), 0);
    put(header, sizeof header);
    put(record_.data(), record_.size());
  }
  return true;
}

bool ResultWriter::finish(std::string& problem) {
  flush();
  int error = error_;
  // A commit that fails without giving an errno still has to count as a failure, hence EIO.
  if (error == 0 && !file_.commit(error)) error = error != 0 ? error : EIO;
  if (error != 0) {
    file_.discard();
    problem = std::strerror(error);
    return false;
  }
  return true;
}

}  // namespace zemlo
