// The floor for `summary`: reads the records of a result file and inflates
// the compressed ones with zlib, and does nothing else. Whatever summary spends
// beyond this is decoding, building the tree and printing.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: summary_floor <result file>\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  uint8_t version[2];
  if (read(fd, version, 2) != 2) return 1;
  uint64_t records = 0, inflated_bytes = 0;
  uint8_t header[12];
  while (read(fd, header, 12) == 12) {
    uint32_t stored, uncompressed;
    std::memcpy(&stored, header + 4, 4);
    std::memcpy(&uncompressed, header + 8, 4);
    std::vector<uint8_t> payload(stored);
    if (read(fd, payload.data(), stored) != static_cast<ssize_t>(stored)) break;
    if (uncompressed) {
      std::vector<uint8_t> out(uncompressed);
      uLongf size = uncompressed;
      if (uncompress(out.data(), &size, payload.data(), stored) != Z_OK) return 1;
      inflated_bytes += size;
    }
    ++records;
  }
  close(fd);
  std::printf("%llu records, %llu bytes inflated\n", static_cast<unsigned long long>(records),
              static_cast<unsigned long long>(inflated_bytes));
  return 0;
}
