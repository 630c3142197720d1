// Finds where an indirect jump through a switch statement's jump table can
// go, for the shapes GCC and Clang emit on x86-64 and i386:
//
//   cmp $N, index / ja default      the bounds check, somewhere before
//   jmp *table(,index,8)            fixed-address code (4-byte slots on i386)
//   movslq (base,index,4), r        x86-64 position-independent code: the
//   add base, r / jmp *r            slots hold offsets from the table, whose
//                                   address `lea table(%rip), base` loads
//   mov off(got,index,4), r         i386 position-independent code: the slots
//   add got, r / jmp *r             hold offsets from _GLOBAL_OFFSET_TABLE_
//   (or mov got, r / add off(got,index,4), r)
//
// The table is read from the module's bytes, and every target must lie in
// the function's code.
#pragma once

#include <Zydis/Decoder.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "cfg/arch.h"

namespace zemlo {

class CodeContext;

class JumpTableResolver {
 public:
  // False for an architecture that cannot be decoded.
  bool init(Arch arch);

  // The targets of the indirect jump at the end of `run` (offsets into
  // `code` of instructions that execute one after the other, the jump last),
  // each once and ascending. `decoded` lists the offsets of every instruction
  // decoded so far, to find where a table's address was loaded. Empty when
  // the jump is not a bounded table jump of a known shape, or when a slot
  // cannot be read or leads outside the function.
  std::vector<uint64_t> targets(const uint8_t* code, uint32_t size, uint64_t address,
                                const std::vector<uint32_t>& run,
                                const std::vector<uint32_t>& decoded,
                                const CodeContext& context) const;

 private:
  ZydisDecoder decoder_{};
  ZydisMachineMode mode_ = ZYDIS_MACHINE_MODE_LONG_64;
  bool is_64bit_ = false;
  // The table addresses registers are loaded with across the decoded code,
  // found once per register while no more code is decoded.
  mutable size_t loads_decoded_ = 0;
  mutable std::map<ZydisRegister, std::optional<uint64_t>> loads_;
};

}  // namespace zemlo
