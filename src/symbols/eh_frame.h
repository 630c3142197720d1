// The code ranges of a module's call frame information (.eh_frame): every
// function that can be unwound has one, so a stripped file still tells where
// its functions are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "symbols/debug_info.h"

namespace zemlo {

// The ranges [initial location, + address range) of the FDEs of an .eh_frame
// section whose `size` bytes are at `data` and whose link-time address is
// `address`, in the section's order; empty ranges are left out. The bytes are
// the user's file: every length and pointer is checked against the section,
// and entries that cannot be read end the walk (what was read before stays).
std::vector<AddressRange> eh_frame_ranges(const uint8_t* data, size_t size, uint64_t address,
                                          bool is_64bit);

}  // namespace zemlo
