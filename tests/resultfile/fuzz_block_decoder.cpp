// Feeds arbitrary bytes to the block record decoder.
#include <cstddef>
#include <cstdint>

#include "resultfile/block_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zemlorw1::block_data_t record;
  zemlorw1::init_block_data(&record, nullptr, nullptr);
  uint32_t length = static_cast<uint32_t>(size);
  zemlorw1::decode_block_data(&record, data, &length);
  // Decoding twice into the same record exercises the release of old content.
  length = static_cast<uint32_t>(size);
  zemlorw1::decode_block_data(&record, data, &length);
  zemlorw1::clear_block_data(&record);
  return 0;
}
