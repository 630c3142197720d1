#include "compress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "files.h"
#include "launch.h"
#include "zemlo/result_format.h"

namespace brax {

namespace {

bool read_exactly(std::FILE* in, void* to, size_t n) { return std::fread(to, 1, n, in) == n; }

// One deflate state for all the records of a file, reset between them: a
// state is some 256 KiB, and a file may hold hundreds of thousands of
// small records.
class Deflater {
 public:
  Deflater() { ok_ = deflateInit(&stream_, 6) == Z_OK; }
  ~Deflater() {
    if (ok_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // A zlib stream of `in` into `out`; false when it would not be smaller.
  bool pack(const std::vector<unsigned char>& in, std::vector<unsigned char>& out) {
    if (!ok_ || deflateReset(&stream_) != Z_OK) return false;
    out.resize(in.size());
    stream_.next_in = const_cast<unsigned char*>(in.data());
    stream_.avail_in = static_cast<uInt>(in.size());
    stream_.next_out = out.data();
    stream_.avail_out = static_cast<uInt>(out.size() - 1);
    if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) return false;
    out.resize(stream_.total_out);
    return true;
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

bool rewrite(std::FILE* in, std::FILE* out, std::string& problem) {
  unsigned char version[ZRES_VERSION_BYTES];
  if (!read_exactly(in, version, sizeof version)) {
    problem = "no version word";
    return false;
  }
  std::fwrite(version, 1, sizeof version, out);
  std::vector<unsigned char> payload, packed;
  Deflater deflater;
  unsigned char header[ZRES_RECORD_HEADER_BYTES];
  size_t got;
  while ((got = std::fread(header, 1, sizeof header, in)) == sizeof header) {
    const auto type = static_cast<uint16_t>(zres_get(header, 2));
    const auto stored = static_cast<uint32_t>(zres_get(header + 4, 4));
    const auto plain = static_cast<uint32_t>(zres_get(header + 8, 4));
    payload.resize(stored);
    if (stored > 0 && !read_exactly(in, payload.data(), stored)) {
      problem = "a record is cut short";
      return false;
    }
    if (type == ZRES_RECORD_DATA && plain == 0 && stored > 64 && deflater.pack(payload, packed)) {
      zres_put(header + 4, packed.size(), 4);
      zres_put(header + 8, stored, 4);
      std::fwrite(header, 1, sizeof header, out);
      std::fwrite(packed.data(), 1, packed.size(), out);
      continue;
    }
    std::fwrite(header, 1, sizeof header, out);
    std::fwrite(payload.data(), 1, stored, out);
  }
  if (got != 0 || std::ferror(in)) {
    problem = "the file ends inside a record header";
    return false;
  }
  return true;
}

}  // namespace

bool compress_result_file(const std::string& path, std::string& problem) {
  // The tool's own file, never one a link in a shared folder points to.
  const int in_fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  if (in_fd < 0 || ::fstat(in_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    if (in_fd >= 0) ::close(in_fd);
    problem = "cannot open it as a file of this user's";
    return false;
  }
  std::string temporary;
  const int out_fd = create_unique(folder_of(path), ".brax-compress-", temporary);
  if (out_fd < 0) {
    ::close(in_fd);
    problem = "cannot create a file beside it";
    return false;
  }
  ::fchmod(out_fd, st.st_mode & 0777);
  std::FILE* in = ::fdopen(in_fd, "rb");
  std::FILE* out = ::fdopen(out_fd, "wb");
  bool ok = in && out && rewrite(in, out, problem);
  in ? std::fclose(in) : ::close(in_fd);
  if (!in || !out) problem = "out of memory";
  if (!out) {
    ::close(out_fd);
  } else {
    const bool failed = std::ferror(out) != 0;
    if (std::fclose(out) != 0 || failed) {
      if (ok) problem = "cannot write " + temporary;
      ok = false;
    }
  }
  if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    problem = "cannot replace it";
  }
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

}  // namespace brax
