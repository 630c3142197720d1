// What the control-flow analysis asks about the module around a function's
// code, answered from the ELF file. Addresses are module-relative.
#pragma once

#include <vector>

#include "cfg/code_context.h"
#include "symbols/elf_file.h"

namespace zemlo {

class FileCodeContext final : public CodeContext {
 public:
  // `function` lists the ranges of the function's code, link-time (as
  // ElfFile::function_ranges gives them).
  FileCodeContext(ElfFile& file, const std::vector<AddressRange>& function);

  bool never_returns(uint64_t target) const override;
  bool read(uint64_t address, uint8_t* out, uint32_t size) const override;
  uint64_t from_link_time(uint64_t link_time_address) const override;
  uint64_t global_offset_table() const override;
  bool in_function(uint64_t address) const override;

 private:
  ElfFile* file_;
  std::vector<AddressRange> function_;  // module-relative
};

}  // namespace zemlo
