// Floors for `summary`: read the records of a result file and inflate the
// compressed ones, and do nothing else. Whatever summary spends beyond a floor
// is decoding, building the tree and printing.
//
//   summary_floor [zlib|libdeflate|mapped] <result file>
//
//   zlib        two read() calls per record (header, payload), zlib's
//               uncompress() into a buffer of the stored size: the reader as
//               it was first built.
//   libdeflate  the same reads, libdeflate's whole-buffer zlib decompressor.
//   mapped      the file mapped read-only, walked in place, libdeflate for the
//               compressed records: no system call per record at all.
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Totals {
  uint64_t records = 0;
  uint64_t inflated_bytes = 0;
};

bool read_floor(int fd, bool use_libdeflate, Totals& totals) {
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  uint8_t version[2];
  if (read(fd, version, 2) != 2) return false;
  uint8_t header[12];
  std::vector<uint8_t> payload;
  std::vector<uint8_t> out;
  while (read(fd, header, 12) == 12) {
    uint32_t stored, uncompressed;
    std::memcpy(&stored, header + 4, 4);
    std::memcpy(&uncompressed, header + 8, 4);
    payload.resize(stored);
    if (read(fd, payload.data(), stored) != static_cast<ssize_t>(stored)) break;
    if (uncompressed) {
      out.resize(uncompressed);
      if (use_libdeflate) {
        if (libdeflate_zlib_decompress(inflater, payload.data(), stored, out.data(), uncompressed,
                                       nullptr) != LIBDEFLATE_SUCCESS)
          return false;
      } else {
        uLongf size = uncompressed;
        if (uncompress(out.data(), &size, payload.data(), stored) != Z_OK) return false;
      }
      totals.inflated_bytes += uncompressed;
    }
    ++totals.records;
  }
  libdeflate_free_decompressor(inflater);
  return true;
}

bool mapped_floor(int fd, Totals& totals) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  const size_t size = static_cast<size_t>(info.st_size);
  if (size < 2) return true;
  void* base = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (base == MAP_FAILED) return false;
  madvise(base, size, MADV_SEQUENTIAL);
  const auto* bytes = static_cast<const uint8_t*>(base);
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  std::vector<uint8_t> out;
  size_t at = 2;
  while (size - at >= 12) {
    uint32_t stored, uncompressed;
    std::memcpy(&stored, bytes + at + 4, 4);
    std::memcpy(&uncompressed, bytes + at + 8, 4);
    at += 12;
    if (stored > size - at) break;
    if (uncompressed) {
      out.resize(uncompressed);
      if (libdeflate_zlib_decompress(inflater, bytes + at, stored, out.data(), uncompressed,
                                     nullptr) != LIBDEFLATE_SUCCESS)
        return false;
      totals.inflated_bytes += uncompressed;
    }
    at += stored;
    ++totals.records;
  }
  libdeflate_free_decompressor(inflater);
  munmap(base, size);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "zlib";
  const char* path = argc == 3 ? argv[2] : argc == 2 ? argv[1] : nullptr;
  if (path == nullptr || (mode != "zlib" && mode != "libdeflate" && mode != "mapped")) {
    std::fprintf(stderr, "usage: summary_floor [zlib|libdeflate|mapped] <result file>\n");
    return 2;
  }
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return 1;
  Totals totals;
  const bool ok =
      mode == "mapped" ? mapped_floor(fd, totals) : read_floor(fd, mode == "libdeflate", totals);
  close(fd);
  if (!ok) return 1;
  std::printf("%llu records, %llu bytes inflated\n",
              static_cast<unsigned long long>(totals.records),
              static_cast<unsigned long long>(totals.inflated_bytes));
  return 0;
}
