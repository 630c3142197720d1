// Feeds arbitrary bytes to the control-flow analysis as 32-bit and 64-bit
// code and walks every loop it finds: once alone, and once as code of a module
// whose data is the same bytes, so that jump tables and calls that never
// return are read from the input too.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "loop_scan.h"

namespace {

// A module that holds just the input, placed at `address`; its GOT is at
// the start, and every call to an address that is a multiple of 16 never
// returns.
class InputModule final : public zemlo::CodeContext {
 public:
  InputModule(const uint8_t* data, size_t size, uint64_t address)
      : data_(data), size_(size), address_(address) {}

  bool never_returns(uint64_t target) const override { return target % 16 == 0; }
  bool read(uint64_t address, uint8_t* out, uint32_t size) const override {
    const uint64_t offset = address - address_;
    if (offset > size_ || size > size_ - offset) return false;
    if (size > 0) std::memcpy(out, data_ + offset, size);
    return true;
  }
  uint64_t from_link_time(uint64_t link_time_address) const override { return link_time_address; }
  uint64_t global_offset_table() const override { return address_; }
  bool in_function(uint64_t address) const override { return address - address_ < size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  uint64_t address_;
};

void check(const zemlo::testing::ScanResult& result) {
  for (const zemlo::testing::ScannedLoop& loop : result.loops) {
    if (loop.exits.count(loop.head) != 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  // The first byte picks the architecture, the next eight the address.
  const zemlo::Arch arch = (data[0] & 1) ? zemlo::Arch::kX86_64 : zemlo::Arch::kX86;
  uint64_t address;
  std::memcpy(&address, data + 1, sizeof address);
  data += 9;
  size -= 9;
  check(zemlo::testing::scan_code(arch, data, static_cast<uint32_t>(size), address));
  const InputModule module(data, size, address);
  check(zemlo::testing::scan_code(arch, data, static_cast<uint32_t>(size), address, &module));
  return 0;
}
