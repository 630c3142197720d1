// Writes a result file (docs/result-format.md) for zemloclient's own
// commands: the bytes of format/result_format.h, block records encoded by
// format/block_record.h as the test writer's are, data records deflated with
// zlib as brax deflates the collector's, so that readers and sizes are those
// of collected files.
//
// The file is made beside its path and takes its place only when it is
// complete (finish), as files/replacing_file.h says, links, modes and owners
// included; a writer that is not finished removes its temporary file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/replacing_file.h"
#include "format/block_record.h"
#include "model/block.h"

namespace zemlo {

class RecordDeflater;

// The text of a string record of fields: "<name>=<value>" lines, a line
// break inside a value written as a space.
std::string fields_text(const std::vector<RecordField>& fields);

class ResultWriter {
 public:
  ~ResultWriter();
  ResultWriter(const ResultWriter&) = delete;
  ResultWriter& operator=(const ResultWriter&) = delete;

  // A new temporary file beside `path`, with the file version written; null
  // with `problem` set (a sentence naming the path or its folder) when it
  // cannot be made.
  static std::unique_ptr<ResultWriter> create(const std::string& path, std::string& problem);

  // A string record; a text longer than a record holds is cut at the limit.
  void add_string(const char key[4], std::string_view text);
  // A data record; false when the block does not fit in one (more than
  // 2^32 - 1 bytes, or more names, entries or maps than the format holds).
  bool add_block(const BlockRecord& block);

  // Writes what is left and gives the file its path. False with `problem`
  // set when a write failed; the temporary file is removed then.
  bool finish(std::string& problem);

 private:
  explicit ResultWriter(files::ReplacingFile file);
  void put(const void* data, size_t size);
  void flush();

  files::ReplacingFile file_;
  std::string buffer_;
  std::string record_;           // the block record being written
  std::vector<uint8_t> packed_;  // and deflated
  std::unique_ptr<RecordDeflater> deflater_;
  int error_ = 0;  // errno of the first failed write
};

}  // namespace zemlo
