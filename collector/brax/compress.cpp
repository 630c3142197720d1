/*
 * Copies a result file record by record into a temporary replacement, deflating plain data records
 * on the way, and swaps the replacement in only when the whole copy succeeded.
 * compress_result_file owns the descriptors and streams, while rewrite only moves bytes between
 * the two streams. Write errors during the copy stay in the output stream's error flag and are
 * collected when it is closed, before the commit.
 */
#include "compress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "files.h"
#include "files/replacing_file.h"
#include "format/record_deflater.h"
#include "format/result_format.h"

namespace brax {

namespace {

bool read_exactly(std::FILE* in, void* to, size_t n) { return std::fread(to, 1, n, in) == n; }

bool rewrite(std::FILE* in, std::FILE* out, std::string& problem) {
  unsigned char version[ZRES_VERSION_BYTES];
  if (!read_exactly(in, version, sizeof version)) {
    problem = "no version word";
    return false;
  }
  std::fwrite(version, 1, sizeof version, out);
  std::vector<uint8_t> payload, packed;
  zemlo::RecordDeflater deflater;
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
    // A plain length of 0 marks a payload that is not deflated. A 1000-byte payload packed to 40
    // goes out with 40 at byte 4 and 1000 at byte 8, so a second pass copies it as it is. Payloads
    // of 64 bytes or fewer, and those pack returns false for, are also copied unchanged.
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
  // A file that ends between two records leaves got at 0; any other short count is a partial
  // header.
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
  std::string why;
  int error = 0;
  std::optional<zemlo::files::ReplacingFile> replacement =
      zemlo::files::ReplacingFile::create(path, zemlo::files::Links::Refuse, why, error);
  if (!replacement) {
    ::close(in_fd);
    problem = "cannot create a file beside it";
    return false;
  }
  // The stream gets a descriptor of its own, so that fclose can close it while the replacement's
  // stays open for the commit.
  const int out_fd = ::dup(replacement->fd());
  std::FILE* in = ::fdopen(in_fd, "rb");
  std::FILE* out = out_fd < 0 ? nullptr : ::fdopen(out_fd, "wb");
  bool ok = in && out && rewrite(in, out, problem);
  in ? std::fclose(in) : ::close(in_fd);
  if (!in || !out) problem = "out of memory";
  if (!out) {
    if (out_fd >= 0) ::close(out_fd);
  } else {
    // Read before fclose, which ends the stream; fclose itself can fail too, as it flushes the
    // last buffered bytes.
    const bool failed = std::ferror(out) != 0;
    if (std::fclose(out) != 0 || failed) {
      if (ok) problem = "cannot write " + replacement->temporary();
      ok = false;
    }
  }
  if (ok && !replacement->commit(error)) {
    ok = false;
    problem = "cannot replace it";
  }
  return ok;  // an uncommitted replacement removes its temporary file
}

}  // namespace brax
