// What the module around a function's code tells the block builder beyond
// the code's bytes. Addresses are in the code's address space.
#pragma once

#include <cstdint>

namespace DUNEL {

class CodeContext {
 public:
  virtual ~CodeContext() = default;

  // Whether a call to `target` never comes back (abort, exit, a throw).
  virtual bool never_returns(uint64_t target) const = 0;
};

}  // namespace DUNEL
