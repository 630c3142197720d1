// Deflates the data records of a result file as the readers inflate them
// (zlib streams), with one deflate state for all the records of a file,
// reset between them: a state is some 256 KiB, and a file may hold a
// million small records. Used by the launcher, which compresses what the
// tool wrote, and by merge, which writes a file of its own.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <span>
#include <vector>

namespace zemlo {

class RecordDeflater {
 public:
  RecordDeflater();
  ~RecordDeflater();
  RecordDeflater(const RecordDeflater&) = delete;
  RecordDeflater& operator=(const RecordDeflater&) = delete;

  // `in` as a zlib stream in `out`; false when it would not be smaller
  // (store the record as it is then).
  bool pack(std::span<const uint8_t> in, std::vector<uint8_t>& out);

 private:
  z_stream stream_{};
  bool ok_ = false;
};

}  // namespace zemlo
