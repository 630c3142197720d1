// The instruction sets the control-flow analysis decodes.
#pragma once

#include <cstdint>

namespace zemlo {

enum class Arch : uint8_t {
  kX86,     // 32-bit x86 (i386)
  kX86_64,  // x86-64
};

// The address given for a branch target, a last instruction or a table that
// code does not have.
constexpr uint64_t kNoAddress = ~uint64_t{0};

}  // namespace zemlo
