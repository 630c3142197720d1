// Feeds arbitrary bytes to the control-flow layer as 32-bit and 64-bit code
// and walks everything it hands out: once alone, and once as code of a module
// whose data is the same bytes, so that jump tables and calls that never
// return are read from the input too.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "loop_scan.h"
#include "platform/qoris/qoris.h"

namespace {

// A module that holds just the input, placed at `address`; its GOT is at
// the start, and every call to an address that is a multiple of 16 never
// returns.
class InputModule final : public QORIS::IModule {
 public:
  InputModule(QORIS::arch_t arch, const uint8_t* data, size_t size, uint64_t address)
      : arch_(arch), data_(data), size_(size), address_(address) {}

  void addRef() override {}
  void release() override {}
  QORIS::arch_t getArch() const override { return arch_; }
  QORIS::status_t getSymbols(QORIS::SymMgrObjectPtr<QORIS::ISymbolIterator>*, uint32_t, uint32_t,
                             uint32_t) override {
    return QORIS::STATUS_INVALID_ARGUMENT;
  }
  bool readBytes(uint64_t address, void* buffer, uint64_t size) override {
    const uint64_t offset = address - address_;
    if (offset > size_ || size > size_ - offset) return false;
    if (size > 0) std::memcpy(buffer, data_ + offset, size);
    return true;
  }
  uint64_t moduleAddress(uint64_t link_time_address) const override { return link_time_address; }
  uint64_t getGlobalOffsetTable() override { return address_; }
  bool isNoReturnFunction(uint64_t address) override { return address % 16 == 0; }

 private:
  QORIS::arch_t arch_;
  const uint8_t* data_;
  size_t size_;
  uint64_t address_;
};

void check(const zemlo::testing::ScanResult& result) {
  for (const zemlo::testing::ScannedLoop& loop : result.loops) {
    if (loop.block_keys.empty()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  // The first byte picks the architecture, the next eight the address.
  QORIS::arch_t arch = (data[0] & 1) ? QORIS::ARCH_X86_64 : QORIS::ARCH_X86;
  uint64_t address;
  std::memcpy(&address, data + 1, sizeof address);
  data += 9;
  size -= 9;
  check(zemlo::testing::scan_code(arch, data, static_cast<uint32_t>(size), address));
  InputModule module(arch, data, size, address);
  check(zemlo::testing::scan_module_code(&module, data, static_cast<uint32_t>(size), address));
  return 0;
}
