#include "result_writer.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "format/result_format.h"

namespace zemlo::tools {

namespace {
template <class T>
void put(std::string& out, T value) {
  uint8_t bytes[sizeof(T)];
  zres_put(bytes, static_cast<uint64_t>(value), sizeof(T));
  out.append(reinterpret_cast<const char*>(bytes), sizeof(T));
}

void put_values(std::string& out, const std::vector<uint64_t>& values, size_t count) {
  for (size_t i = 0; i < count; ++i) put<uint64_t>(out, i < values.size() ? values[i] : 0);
}
}  // namespace

void encode_map(const MapSpec& map, std::string& out) {
  const size_t side = map.side;
  out.reserve(out.size() + zres_map_size(map.side));
  uint8_t head[ZRES_MAP_HEAD_BYTES];
  zres_put_map_head(head, map.side, map.addr_size, map.scale_shift);
  out.append(reinterpret_cast<const char*>(head), sizeof head);
  put_values(out, map.cells, side * side);
  put_values(out, map.edge_list_1, side);
  put_values(out, map.edge_list_2, side);
}

std::string encode_block(const BlockSpec& block) {
  // Names longer than the format allows are cut, as the tool cuts them.
  const auto name_length =
      static_cast<uint16_t>(std::min<size_t>(block.name.size(), ZRES_NAME_MAX));
  std::string out(zres_block_head_size(name_length) + ZRES_ENTRY_BYTES * block.callstack.size(),
                  '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  p = zres_put_block_head(p, block.id, block.parent_id, block.type, block.name.data(), name_length,
                          block.instances, block.instructions,
                          static_cast<uint16_t>(block.callstack.size()));
  for (const CallstackSpec& entry : block.callstack)
    p = zres_put_entry(p, entry.value64, entry.value32);
  put<uint8_t>(out, static_cast<uint8_t>(block.maps.size()));
  for (const MapSpec& map : block.maps) encode_map(map, out);
  return out;
}

std::string compress(std::string_view data, int level) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                level) != Z_OK) {
    throw std::runtime_error("zlib compress2 failed");
  }
  out.resize(size);
  return out;
}

ResultFileWriter::ResultFileWriter(std::ostream& out, uint16_t file_version) : out_(out) {
  std::string header;
  put<uint16_t>(header, file_version);
  add_bytes(header);
}

void ResultFileWriter::add_record(uint16_t type, uint16_t record_version, uint32_t stored_size,
                                  uint32_t uncompressed_size, std::string_view payload) {
  uint8_t header[ZRES_RECORD_HEADER_BYTES];
  zres_put_record_header(header, type, record_version, stored_size, uncompressed_size);
  add_bytes({reinterpret_cast<const char*>(header), sizeof header});
  add_bytes(payload);
}

void ResultFileWriter::add_string(std::string_view key, std::string_view text,
                                  uint16_t record_version) {
  std::string payload(key.substr(0, 4));
  payload.resize(4, '\0');
  put<uint16_t>(payload, static_cast<uint16_t>(text.size()));
  payload += text;
  add_record(ZRES_RECORD_STRING, record_version, static_cast<uint32_t>(payload.size()), 0, payload);
}

void ResultFileWriter::add_encoded_block(std::string_view encoded, int level,
                                         uint16_t record_version) {
  if (level == 0) {
    add_record(ZRES_RECORD_DATA, record_version, static_cast<uint32_t>(encoded.size()), 0, encoded);
    return;
  }
  const std::string packed = compress(encoded, level);
  add_record(ZRES_RECORD_DATA, record_version, static_cast<uint32_t>(packed.size()),
             static_cast<uint32_t>(encoded.size()), packed);
}

void ResultFileWriter::add_block(const BlockSpec& block, int level, uint16_t record_version) {
  add_encoded_block(encode_block(block), level, record_version);
}

void ResultFileWriter::add_bytes(std::string_view bytes) {
  out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<MapSpec> random_maps(std::mt19937_64& random, uint16_t side, int count) {
  std::bernoulli_distribution hit(0.1);
  std::geometric_distribution<uint64_t> hits(0.01);
  std::vector<MapSpec> maps(static_cast<size_t>(count));
  for (int map = 0; map < count; ++map) {
    MapSpec& spec = maps[static_cast<size_t>(map)];
    spec.side = side;
    spec.addr_size = static_cast<uint16_t>(1u << map);
    spec.scale_shift = static_cast<uint8_t>(map);
    spec.cells.resize(size_t{side} * side);
    for (auto& cell : spec.cells) cell = hit(random) ? 1 + hits(random) : 0;
  }
  return maps;
}

}  // namespace zemlo::tools
