/*
 * Writes result files from plain descriptions of blocks, maps and strings. The constructor puts
 * the file version on the stream, and each later call appends one record, a header and then its
 * payload, so the order of calls is the order in the file. A block is first encoded to bytes, then
 * compressed if a level asks for it, and only then written. The writer keeps using the caller's
 * stream, which must outlive it, and it adds no closing record by itself.
 */
#include "result_writer.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "format/block_record.h"
#include "format/result_format.h"

namespace zemlo::tools {

namespace {
// Appends sizeof(T) bytes, so callers name T explicitly to fix the width of the field.
template <class T>
void put(std::string& out, T value) {
  uint8_t bytes[sizeof(T)];
  zres_put(bytes, static_cast<uint64_t>(value), sizeof(T));
  out.append(reinterpret_cast<const char*>(bytes), sizeof(T));
}

// The values are matched by position, so their order must follow that of MapRecord.
MapRecord map_record(const MapSpec& map) {
  return {map.side, map.addr_size, map.scale_shift, map.cells, map.edge_list_1, map.edge_list_2};
}
}  // namespace

void encode_map(const MapSpec& map, std::string& out) { append_map_record(map_record(map), out); }

std::string encode_block(const BlockSpec& block) {
  std::vector<CallstackEntry> callstack;
  for (const CallstackSpec& entry : block.callstack)
    callstack.push_back({entry.value64, entry.value32});
  std::vector<MapRecord> maps;
  for (const MapSpec& map : block.maps) maps.push_back(map_record(map));
  // Names longer than the format allows are cut, as the tool cuts them.
  const BlockRecord record{block.id,        block.parent_id,
                           block.type,      std::string_view(block.name).substr(0, ZRES_NAME_MAX),
                           block.instances, block.instructions,
                           callstack,       maps};
  std::string out;
  // A block that does not fit throws here, before add_block has written any of its record to the
  // stream.
  if (!append_block_record(record, out)) throw std::length_error("block does not fit a record");
  return out;
}

std::string compress(std::string_view data, int level) {
  // size is the buffer's capacity going in, zlib's upper bound for this input, and the real
  // compressed length coming out; the resize below drops the unused tail.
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
  // The key always takes four bytes, cut or padded with zero bytes, and a two-byte text length
  // follows. Key "zrun" with "inclusive=1" gives 4 + 2 + 11 = 17 bytes of payload.
  std::string payload(key.substr(0, 4));
  payload.resize(4, '\0');
  put<uint16_t>(payload, static_cast<uint16_t>(text.size()));
  payload += text;
  add_record(ZRES_RECORD_STRING, record_version, static_cast<uint32_t>(payload.size()), 0, payload);
}

void ResultFileWriter::add_encoded_block(std::string_view encoded, int level,
                                         uint16_t record_version) {
  // Level 0 bypasses zlib, which would otherwise still wrap the data in its own stream. Such a
  // record has 0 as its uncompressed size; a compressed one carries the encoded length there.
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
    // The widths double from map to map: 1, 2, 4 and so on. They fit 16 bits for up to 16 maps.
    spec.addr_size = static_cast<uint16_t>(1u << map);
    spec.scale_shift = static_cast<uint8_t>(map);
    // Widened before multiplying, since two uint16_t values would be multiplied as int and could
    // overflow.
    spec.cells.resize(size_t{side} * side);
    // About one cell in ten is hit. The added 1 keeps a hit cell from being 0, as the geometric
    // distribution can return 0.
    for (auto& cell : spec.cells) cell = hit(random) ? 1 + hits(random) : 0;
  }
  return maps;
}

}  // namespace zemlo::tools
