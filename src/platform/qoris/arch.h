// Machine architectures and status codes of the symbol layer.
#pragma once

#include <cstdint>

namespace QORIS {

// The instruction set of a module.
enum arch_t : uint32_t {
  ARCH_UNKNOWN = 0,
  ARCH_X86 = 1,     // 32-bit x86 (i386)
  ARCH_X86_64 = 2,  // x86-64
};

// 0 is success; every other value names a failure (see toUString).
using status_t = uint32_t;

}  // namespace QORIS
