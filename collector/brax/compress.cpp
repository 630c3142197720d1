#include "compress.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace brax {

namespace {

uint32_t get32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool rewrite(std::ifstream& in, std::ofstream& out, std::string& problem) {
  unsigned char version[2];
  if (!in.read(reinterpret_cast<char*>(version), 2)) {
    problem = "no version word";
    return false;
  }
  out.write(reinterpret_cast<char*>(version), 2);
  std::vector<unsigned char> payload, packed;
  unsigned char header[12];
  while (in.read(reinterpret_cast<char*>(header), 12)) {
    const uint16_t type = get16(header);
    const uint32_t stored = get32(header + 4);
    const uint32_t plain = get32(header + 8);
    payload.resize(stored);
    if (stored > 0 && !in.read(reinterpret_cast<char*>(payload.data()), stored)) {
      problem = "a record is cut short";
      return false;
    }
    if (type == 1 && plain == 0 && stored > 64) {
      uLongf size = compressBound(stored);
      packed.resize(size);
      if (compress2(packed.data(), &size, payload.data(), stored, 6) == Z_OK && size < stored) {
        put32(header + 4, static_cast<uint32_t>(size));
        put32(header + 8, stored);
        out.write(reinterpret_cast<char*>(header), 12);
        out.write(reinterpret_cast<char*>(packed.data()), static_cast<std::streamsize>(size));
        continue;
      }
    }
    out.write(reinterpret_cast<char*>(header), 12);
    out.write(reinterpret_cast<char*>(payload.data()), stored);
  }
  if (!in.eof() || in.gcount() != 0) {
    problem = "the file ends inside a record header";
    return false;
  }
  return true;
}

}  // namespace

bool compress_result_file(const std::string& path, std::string& problem) {
  const std::string temporary = path + ".part";
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      problem = "cannot open it";
      return false;
    }
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      problem = "cannot create " + temporary;
      return false;
    }
    const bool ok = rewrite(in, out, problem);
    out.close();
    if (!ok || !out) {
      if (ok) problem = "cannot write " + temporary;
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    problem = "cannot replace it";
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace brax
