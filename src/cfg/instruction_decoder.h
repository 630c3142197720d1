// Decodes single x86 instructions and sorts them by how they steer control.
#pragma once

#include <Zydis/Decoder.h>

#include <cstdint>

#include "cfg/arch.h"

namespace zemlo {

// How an instruction affects the flow of control, as far as block building
// cares. Calls are ordinary: execution comes back after them, unless the
// called function is known never to return.
enum class FlowKind : uint8_t {
  kPlain,            // execution continues with the next instruction
  kCall,             // a direct call to `target`; execution normally comes back
  kConditionalJump,  // direct target or the next instruction (jcc, loop, jcxz, xbegin)
  kJump,             // direct near jump
  kIndirectJump,     // target not known from the code (register, memory, far)
  kReturn,           // ret, iret, sysret, sysexit: leaves the function
  kStop,             // hlt, ud0/1/2: execution does not go on
  kInvalid,          // bytes that do not decode; taken as one byte that stops
};

struct DecodedInstruction {
  uint8_t length = 1;
  FlowKind kind = FlowKind::kInvalid;
  // The direct target of a jump or call, meaningful for kJump,
  // kConditionalJump and kCall.
  uint64_t target = 0;
};

class InstructionDecoder {
 public:
  // False for an architecture that cannot be decoded.
  bool init(Arch arch);

  // Decodes the instruction at code[0..available) placed at `address`. Never
  // reads past `available` bytes; `available` must be at least 1.
  DecodedInstruction decode(const uint8_t* code, uint32_t available, uint64_t address) const;

 private:
  ZydisDecoder decoder_{};
  bool is_64bit_ = false;
};

}  // namespace zemlo
