#include "format/record_deflater.h"

namespace zemlo {

RecordDeflater::RecordDeflater() { ok_ = deflateInit(&stream_, 6) == Z_OK; }

RecordDeflater::~RecordDeflater() {
  if (ok_) deflateEnd(&stream_);
}

bool RecordDeflater::pack(std::span<const uint8_t> in, std::vector<uint8_t>& out) {
  if (!ok_ || in.empty() || deflateReset(&stream_) != Z_OK) return false;
  out.resize(in.size());
  stream_.next_in = const_cast<Bytef*>(in.data());
  stream_.avail_in = static_cast<uInt>(in.size());
  stream_.next_out = out.data();
  // One byte short of the input: a stream that does not end in it is not
  // smaller.
  stream_.avail_out = static_cast<uInt>(out.size() - 1);
  if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) return false;
  out.resize(stream_.total_out);
  return true;
}

}  // namespace zemlo
