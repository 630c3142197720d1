#include "cfg/jump_tables.h"

#include <algorithm>
#include <map>
#include <optional>

#include <Zydis/Utils.h>

#include "cfg/code_context.h"

namespace zemlo {

namespace {

// How far back from the jump the table load and the bounds check are looked
// for; compilers keep them within a few instructions.
constexpr size_t kWindow = 24;
// Larger tables are not what compilers emit for a switch.
constexpr uint64_t kMaxEntries = 1 << 16;

struct Instruction {
  ZydisDecodedInstruction info;
  ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
  uint64_t address;
};

// Where the index comes from: a register, or memory that it was loaded from
// (gcc compares the byte in memory and then loads it).
struct Location {
  bool is_memory = false;
  ZydisRegister reg = ZYDIS_REGISTER_NONE;
  ZydisRegister base = ZYDIS_REGISTER_NONE;
  ZydisRegister index = ZYDIS_REGISTER_NONE;
  uint8_t scale = 0;
  int64_t displacement = 0;
};

enum class TableKind {
  kAbsolute,     // slots hold link-time addresses
  kFromTable,    // slots hold 32-bit offsets from the table
  kFromGlobals,  // slots hold 32-bit offsets from _GLOBAL_OFFSET_TABLE_
};

class Matcher {
 public:
  Matcher(const ZydisDecoder& decoder, ZydisMachineMode mode, bool is_64bit, const uint8_t* code,
          uint32_t size, uint64_t address)
      : decoder_(decoder),
        mode_(mode),
        is_64bit_(is_64bit),
        code_(code),
        size_(size),
        address_(address) {}

  bool decode(uint32_t offset, Instruction& out) const {
    if (offset >= size_) return false;
    out.address = address_ + offset;
    return ZYAN_SUCCESS(
        ZydisDecoderDecodeFull(&decoder_, code_ + offset, size_ - offset, &out.info, out.operands));
  }

  ZydisRegister widest(ZydisRegister reg) const {
    return reg == ZYDIS_REGISTER_NONE ? reg : ZydisRegisterGetLargestEnclosing(mode_, reg);
  }

  bool writes(const Instruction& instruction, ZydisRegister reg) const {
    for (uint8_t i = 0; i < instruction.info.operand_count; ++i) {
      const ZydisDecodedOperand& operand = instruction.operands[i];
      if (operand.type == ZYDIS_OPERAND_TYPE_REGISTER &&
          (operand.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) && widest(operand.reg.value) == reg) {
        return true;
      }
    }
    return false;
  }

  static bool writes_flags(const Instruction& instruction) {
    const ZydisAccessedFlags* flags = instruction.info.cpu_flags;
    return flags != nullptr &&
           (flags->modified | flags->set_0 | flags->set_1 | flags->undefined) != 0;
  }

  // The register an operand names, widest form, or NONE.
  ZydisRegister register_of(const ZydisDecodedOperand& operand) const {
    return operand.type == ZYDIS_OPERAND_TYPE_REGISTER ? widest(operand.reg.value)
                                                       : ZYDIS_REGISTER_NONE;
  }

  Location memory_location(const ZydisDecodedOperand& operand) const {
    Location location;
    location.is_memory = true;
    location.base = widest(operand.mem.base);
    location.index = widest(operand.mem.index);
    location.scale = operand.mem.scale;
    location.displacement = operand.mem.disp.has_displacement ? operand.mem.disp.value : 0;
    return location;
  }

  bool matches(const ZydisDecodedOperand& operand, const Location& location) const {
    if (!location.is_memory) return register_of(operand) == location.reg;
    if (operand.type != ZYDIS_OPERAND_TYPE_MEMORY) return false;
    const Location other = memory_location(operand);
    return other.base == location.base && other.index == location.index &&
           (location.index == ZYDIS_REGISTER_NONE || other.scale == location.scale) &&
           other.displacement == location.displacement;
  }

  // The address a rip-relative `lea` loads, or false.
  bool lea_address(const Instruction& instruction, ZydisRegister reg, uint64_t* value) const {
    if (instruction.info.mnemonic != ZYDIS_MNEMONIC_LEA || instruction.info.operand_count < 2 ||
        register_of(instruction.operands[0]) != reg) {
      return false;
    }
    const ZydisDecodedOperand& source = instruction.operands[1];
    if (source.mem.base != ZYDIS_REGISTER_RIP || source.mem.index != ZYDIS_REGISTER_NONE) {
      return false;
    }
    ZyanU64 result;
    if (!ZYAN_SUCCESS(
            ZydisCalcAbsoluteAddress(&instruction.info, &source, instruction.address, &result))) {
      return false;
    }
    *value = result;
    return true;
  }

  // A plain link-time address from a displacement, at the address width.
  uint64_t absolute(int64_t displacement) const {
    const auto value = static_cast<uint64_t>(displacement);
    return is_64bit_ ? value : value & 0xFFFFFFFF;
  }

  bool is_64bit() const { return is_64bit_; }

 private:
  const ZydisDecoder& decoder_;
  ZydisMachineMode mode_;
  bool is_64bit_;
  const uint8_t* code_;
  uint32_t size_;
  uint64_t address_;
};

// The number of slots that the bounds check before run[from] allows for the
// index at `location`: "cmp $N, index" followed by "ja" (N + 1 slots) or
// "jae" (N slots), with nothing in between that changes the index or the
// flags. 0 when there is no such check.
uint64_t slot_count(const Matcher& matcher, const std::vector<uint32_t>& run, size_t from,
                    Location location) {
  bool seen_branch = false;
  bool above_or_equal = false;
  const size_t stop = from > kWindow ? from - kWindow : 0;
  for (size_t i = from; i-- > stop;) {
    Instruction instruction;
    if (!matcher.decode(run[i], instruction)) return 0;
    const ZydisMnemonic mnemonic = instruction.info.mnemonic;
    if (!seen_branch && instruction.info.meta.category == ZYDIS_CATEGORY_COND_BR) {
      if (mnemonic == ZYDIS_MNEMONIC_JNBE) {
        above_or_equal = false;
      } else if (mnemonic == ZYDIS_MNEMONIC_JNB) {
        above_or_equal = true;
      } else {
        return 0;
      }
      seen_branch = true;
      continue;
    }
    if (seen_branch && mnemonic == ZYDIS_MNEMONIC_CMP) {
      if (instruction.info.operand_count < 2 ||
          !matcher.matches(instruction.operands[0], location) ||
          instruction.operands[1].type != ZYDIS_OPERAND_TYPE_IMMEDIATE) {
        return 0;
      }
      // The comparison is unsigned, at the operand's width.
      uint64_t limit = instruction.operands[1].imm.value.u;
      const uint16_t width = instruction.info.operand_width;
      if (width < 64) limit &= (uint64_t{1} << width) - 1;
      const uint64_t count = above_or_equal ? limit : limit + 1;
      return count <= kMaxEntries ? count : 0;
    }
    if (seen_branch && Matcher::writes_flags(instruction)) return 0;
    if (location.is_memory) {
      if ((location.base != ZYDIS_REGISTER_NONE && matcher.writes(instruction, location.base)) ||
          (location.index != ZYDIS_REGISTER_NONE && matcher.writes(instruction, location.index))) {
        return 0;
      }
      continue;
    }
    if (!matcher.writes(instruction, location.reg)) continue;
    // The index was copied or widened from somewhere: follow it there.
    const bool copies = mnemonic == ZYDIS_MNEMONIC_MOV || mnemonic == ZYDIS_MNEMONIC_MOVZX ||
                        mnemonic == ZYDIS_MNEMONIC_MOVSX || mnemonic == ZYDIS_MNEMONIC_MOVSXD;
    if (!copies || instruction.info.operand_count < 2 ||
        matcher.register_of(instruction.operands[0]) != location.reg) {
      return 0;
    }
    const ZydisDecodedOperand& source = instruction.operands[1];
    if (source.type == ZYDIS_OPERAND_TYPE_REGISTER) {
      location.reg = matcher.widest(source.reg.value);
    } else if (source.type == ZYDIS_OPERAND_TYPE_MEMORY && source.mem.base != ZYDIS_REGISTER_RIP) {
      location = matcher.memory_location(source);
    } else {
      return 0;
    }
  }
  return 0;
}

// Whether `to` holds a copy of `from` at run[before]: the last write to `to`
// before it is "mov from, to", and `from` does not change in between.
bool copied_before(const Matcher& matcher, const std::vector<uint32_t>& run, size_t before,
                   ZydisRegister from, ZydisRegister to) {
  const size_t stop = before > kWindow ? before - kWindow : 0;
  for (size_t i = before; i-- > stop;) {
    Instruction instruction;
    if (!matcher.decode(run[i], instruction)) return false;
    if (matcher.writes(instruction, to)) {
      return instruction.info.mnemonic == ZYDIS_MNEMONIC_MOV &&
             instruction.info.operand_count >= 2 &&
             matcher.register_of(instruction.operands[0]) == to &&
             matcher.register_of(instruction.operands[1]) == from;
    }
    if (matcher.writes(instruction, from)) return false;
  }
  return false;
}

// The value that `lea table(%rip), reg` gives `reg` everywhere in the
// decoded code, when that is the only kind of instruction that writes it
// (apart from restoring it at the end).
std::optional<uint64_t> only_loaded_address(const Matcher& matcher,
                                            const std::vector<uint32_t>& decoded,
                                            ZydisRegister reg) {
  std::optional<uint64_t> value;
  for (uint32_t offset : decoded) {
    Instruction instruction;
    if (!matcher.decode(offset, instruction) || !matcher.writes(instruction, reg)) continue;
    // The epilogue gives a saved register back to the caller: after the
    // code that uses the table.
    if (instruction.info.mnemonic == ZYDIS_MNEMONIC_POP) continue;
    uint64_t loaded;
    if (!matcher.lea_address(instruction, reg, &loaded) || (value && loaded != *value)) {
      return std::nullopt;
    }
    value = loaded;
  }
  return value;
}

// The value that `lea table(%rip), reg` gives `reg` before run[from]: from
// the run itself, or else from the whole decoded code, where compilers load
// the table's address once, before the loop around a switch (`loads` keeps
// those answers per register).
bool table_address(const Matcher& matcher, const std::vector<uint32_t>& run, size_t from,
                   const std::vector<uint32_t>& decoded, ZydisRegister reg,
                   std::map<ZydisRegister, std::optional<uint64_t>>& loads, uint64_t* value) {
  for (size_t i = from; i-- > 0;) {
    Instruction instruction;
    if (!matcher.decode(run[i], instruction)) return false;
    if (matcher.writes(instruction, reg)) return matcher.lea_address(instruction, reg, value);
  }
  auto [it, added] = loads.try_emplace(reg);
  if (added) it->second = only_loaded_address(matcher, decoded, reg);
  if (!it->second) return false;
  *value = *it->second;
  return true;
}

}  // namespace

bool JumpTableResolver::init(Arch arch) {
  ZyanStatus status;
  if (arch == Arch::kX86_64) {
    mode_ = ZYDIS_MACHINE_MODE_LONG_64;
    status = ZydisDecoderInit(&decoder_, mode_, ZYDIS_STACK_WIDTH_64);
    is_64bit_ = true;
  } else if (arch == Arch::kX86) {
    mode_ = ZYDIS_MACHINE_MODE_LONG_COMPAT_32;
    status = ZydisDecoderInit(&decoder_, mode_, ZYDIS_STACK_WIDTH_32);
    is_64bit_ = false;
  } else {
    return false;
  }
  return ZYAN_SUCCESS(status);
}

std::vector<uint64_t> JumpTableResolver::targets(const uint8_t* code, uint32_t size,
                                                 uint64_t address, const std::vector<uint32_t>& run,
                                                 const std::vector<uint32_t>& decoded,
                                                 const CodeContext& context) const {
  const Matcher matcher(decoder_, mode_, is_64bit_, code, size, address);
  if (run.empty()) return {};
  if (decoded.size() != loads_decoded_) {
    loads_.clear();
    loads_decoded_ = decoded.size();
  }
  const size_t last = run.size() - 1;
  Instruction jump;
  if (!matcher.decode(run[last], jump) || jump.info.mnemonic != ZYDIS_MNEMONIC_JMP ||
      jump.info.operand_count < 1) {
    return {};
  }
  const uint32_t pointer_size = is_64bit_ ? 8 : 4;
  TableKind kind = TableKind::kAbsolute;
  uint64_t table = 0;
  uint64_t origin = 0;  // what relative slots are counted from
  uint32_t slot_size = pointer_size;
  Location index;
  size_t check_before = last;  // where the bounds check is looked for

  const ZydisDecodedOperand& operand = jump.operands[0];
  if (operand.type == ZYDIS_OPERAND_TYPE_MEMORY) {
    // jmp *table(,index,size)
    if (operand.mem.base != ZYDIS_REGISTER_NONE || operand.mem.index == ZYDIS_REGISTER_NONE ||
        operand.mem.scale != pointer_size) {
      return {};
    }
    table = context.from_link_time(matcher.absolute(operand.mem.disp.value));
    index.reg = matcher.widest(operand.mem.index);
  } else if (operand.type == ZYDIS_OPERAND_TYPE_REGISTER) {
    const ZydisRegister target = matcher.widest(operand.reg.value);
    // Find what computed the target register.
    const size_t stop = last > kWindow ? last - kWindow : 0;
    ZydisRegister loaded = ZYDIS_REGISTER_NONE, base = ZYDIS_REGISTER_NONE;
    bool found = false;
    for (size_t i = last; i-- > stop && !found;) {
      Instruction instruction;
      if (!matcher.decode(run[i], instruction)) return {};
      const ZydisMnemonic mnemonic = instruction.info.mnemonic;
      if (base == ZYDIS_REGISTER_NONE) {
        if (!matcher.writes(instruction, target)) continue;
        if (instruction.info.operand_count < 2) return {};
        const ZydisDecodedOperand& source = instruction.operands[1];
        if (mnemonic == ZYDIS_MNEMONIC_MOV && source.type == ZYDIS_OPERAND_TYPE_MEMORY &&
            source.mem.base == ZYDIS_REGISTER_NONE && source.mem.index != ZYDIS_REGISTER_NONE &&
            source.mem.scale == pointer_size) {
          // mov table(,index,size), target / jmp *target
          table = context.from_link_time(matcher.absolute(source.mem.disp.value));
          index.reg = matcher.widest(source.mem.index);
          check_before = i;
          found = true;
          continue;
        }
        if (mnemonic != ZYDIS_MNEMONIC_ADD ||
            matcher.register_of(instruction.operands[0]) != target) {
          return {};
        }
        if (!is_64bit_ && source.type == ZYDIS_OPERAND_TYPE_MEMORY &&
            source.mem.index != ZYDIS_REGISTER_NONE && source.mem.scale == 4 &&
            source.mem.base != ZYDIS_REGISTER_NONE) {
          // mov got, target / add offset(got,index,4), target (gcc -O1):
          // the slot is added to a copy of the GOT register.
          const ZydisRegister got = matcher.widest(source.mem.base);
          if (!copied_before(matcher, run, i, got, target)) return {};
          origin = context.global_offset_table();
          if (origin == kNoAddress) return {};
          kind = TableKind::kFromGlobals;
          table = origin + static_cast<uint64_t>(source.mem.disp.value);
          slot_size = 4;
          index.reg = matcher.widest(source.mem.index);
          check_before = i;
          found = true;
          continue;
        }
        // add base, target: one of the two holds a slot loaded from the
        // table, the other what the slot is counted from.
        if (source.type != ZYDIS_OPERAND_TYPE_REGISTER) return {};
        base = matcher.widest(source.reg.value);
        continue;
      }
      const bool writes_target = matcher.writes(instruction, target);
      const bool writes_base = matcher.writes(instruction, base);
      if (!writes_target && !writes_base) continue;
      loaded = writes_target ? target : base;
      const ZydisRegister counted_from = writes_target ? base : target;
      if (instruction.info.operand_count < 2) return {};
      const ZydisDecodedOperand& source = instruction.operands[1];
      const bool load =
          is_64bit_ ? mnemonic == ZYDIS_MNEMONIC_MOVSXD : mnemonic == ZYDIS_MNEMONIC_MOV;
      if (!load || matcher.register_of(instruction.operands[0]) != loaded ||
          source.type != ZYDIS_OPERAND_TYPE_MEMORY ||
          matcher.widest(source.mem.base) != counted_from ||
          source.mem.index == ZYDIS_REGISTER_NONE || source.mem.scale != 4) {
        return {};
      }
      const int64_t displacement = source.mem.disp.has_displacement ? source.mem.disp.value : 0;
      slot_size = 4;
      index.reg = matcher.widest(source.mem.index);
      check_before = i;
      if (is_64bit_) {
        // movslq (table,index,4), slot: the slots count from the table.
        if (displacement != 0 ||
            !table_address(matcher, run, i, decoded, counted_from, loads_, &table)) {
          return {};
        }
        kind = TableKind::kFromTable;
        origin = table;
      } else {
        // mov offset(got,index,4), slot: table and slots count from the GOT.
        origin = context.global_offset_table();
        if (origin == kNoAddress) return {};
        kind = TableKind::kFromGlobals;
        table = origin + static_cast<uint64_t>(displacement);
      }
      found = true;
    }
    if (!found) return {};
  } else {
    return {};
  }

  const uint64_t count = slot_count(matcher, run, check_before, index);
  if (count == 0) return {};
  std::vector<uint64_t> targets;
  targets.reserve(count);
  for (uint64_t slot = 0; slot < count; ++slot) {
    uint8_t bytes[8] = {};
    if (!context.read(table + slot * slot_size, bytes, slot_size)) return {};
    uint64_t value = 0;
    for (uint32_t b = slot_size; b-- > 0;) value = (value << 8) | bytes[b];
    uint64_t target;
    if (kind == TableKind::kAbsolute) {
      target = context.from_link_time(value);
    } else {
      const auto offset = static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(value)));
      target = origin + static_cast<uint64_t>(offset);
    }
    if (!context.in_function(target)) return {};
    targets.push_back(target);
  }
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  return targets;
}

}  // namespace zemlo
