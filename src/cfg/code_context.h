// What the module around a function's code tells the block builder beyond
// the code's bytes. Addresses are in the code's address space.
#pragma once

#include <cstdint>

namespace zemlo {

class CodeContext {
 public:
  virtual ~CodeContext() = default;

  // Whether a call to `target` never comes back (abort, exit, a throw).
  virtual bool never_returns(uint64_t target) const = 0;

  // For jump tables. Copies `size` bytes of the module at `address` into
  // `out`; false unless all of them are in the file.
  virtual bool read(uint64_t address, uint8_t* out, uint32_t size) const = 0;
  // The address of a link-time virtual address: absolute addresses in code
  // and data are link-time addresses.
  virtual uint64_t from_link_time(uint64_t link_time_address) const = 0;
  // _GLOBAL_OFFSET_TABLE_, or kNoAddress when the module has none.
  virtual uint64_t global_offset_table() const = 0;
  // Whether `address` lies in the function's code: the analysed range or
  // another part of the same function.
  virtual bool in_function(uint64_t address) const = 0;
};

}  // namespace zemlo
