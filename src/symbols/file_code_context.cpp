/*
 * Converts a function's ranges to module-relative form once, at construction, and forwards the
 * other queries to the ElfFile, held by plain pointer, which must outlive this object.
 */
#include "symbols/file_code_context.h"

#include <algorithm>

#include "cfg/arch.h"

namespace zemlo {

FileCodeContext::FileCodeContext(ElfFile& file, const std::vector<AddressRange>& function)
    : file_(&file) {
  for (const AddressRange& range : function) {
    // With an image start of 0x400000, [0x401000, 0x401080) is stored as [0x1000, 0x1080).
    function_.push_back({file.module_address(range.start), file.module_address(range.end)});
  }
}

bool FileCodeContext::never_returns(uint64_t target) const { return file_->never_returns(target); }

bool FileCodeContext::read(uint64_t address, uint8_t* out, uint32_t size) const {
  const uint8_t* bytes = file_->bytes_at(address, size);
  // A range only partly in the file image fails whole, leaving `out` untouched.
  if (bytes == nullptr) return false;
  std::copy(bytes, bytes + size, out);
  return true;
}

uint64_t FileCodeContext::from_link_time(uint64_t link_time_address) const {
  return file_->module_address(link_time_address);
}

uint64_t FileCodeContext::global_offset_table() const {
  return file_->global_offset_table().value_or(kNoAddress);
}

bool FileCodeContext::in_function(uint64_t address) const {
  return std::any_of(function_.begin(), function_.end(), [&](const AddressRange& range) {
    // The end is exclusive: 0x1080 lies outside [0x1000, 0x1080).
    return address >= range.start && address < range.end;
  });
}

}  // namespace zemlo
