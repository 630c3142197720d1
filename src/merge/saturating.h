// Sums of 64-bit counts that stop at 2^64 - 1 instead of wrapping: a merged
// count that is too large to hold is then a lower bound, never a small
// number that looks right.
#pragma once

#include <cstdint>

namespace zemlo {

// a + b, or 2^64 - 1 when that does not fit; sets `saturated` then.
inline uint64_t saturating_add(uint64_t a, uint64_t b, bool& saturated) {
  uint64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) {
    saturated = true;
    return UINT64_MAX;
  }
  return sum;
}

}  // namespace zemlo
