#include "compress.h"

#include <zlib.h>

#include "zemlo/result_format.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace brax {

namespace {

bool rewrite(std::ifstream& in, std::ofstream& out, std::string& problem) {
  unsigned char version[ZRES_VERSION_BYTES];
  if (!in.read(reinterpret_cast<char*>(version), sizeof version)) {
    problem = "no version word";
    return false;
  }
  out.write(reinterpret_cast<char*>(version), sizeof version);
  std::vector<unsigned char> payload, packed;
  unsigned char header[ZRES_RECORD_HEADER_BYTES];
  while (in.read(reinterpret_cast<char*>(header), sizeof header)) {
    const auto type = static_cast<uint16_t>(zres_get(header, 2));
    const auto stored = static_cast<uint32_t>(zres_get(header + 4, 4));
    const auto plain = static_cast<uint32_t>(zres_get(header + 8, 4));
    payload.resize(stored);
    if (stored > 0 && !in.read(reinterpret_cast<char*>(payload.data()), stored)) {
      problem = "a record is cut short";
      return false;
    }
    if (type == ZRES_RECORD_DATA && plain == 0 && stored > 64) {
      uLongf size = compressBound(stored);
      packed.resize(size);
      if (compress2(packed.data(), &size, payload.data(), stored, 6) == Z_OK && size < stored) {
        zres_put(header + 4, size, 4);
        zres_put(header + 8, stored, 4);
        out.write(reinterpret_cast<char*>(header), sizeof header);
        out.write(reinterpret_cast<char*>(packed.data()), static_cast<std::streamsize>(size));
        continue;
      }
    }
    out.write(reinterpret_cast<char*>(header), sizeof header);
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
