#include "cfg/instruction_decoder.h"

namespace zemlo {

namespace {

FlowKind flow_kind_of(ZydisMnemonic mnemonic) {
  switch (mnemonic) {
    case ZYDIS_MNEMONIC_JB:
    case ZYDIS_MNEMONIC_JBE:
    case ZYDIS_MNEMONIC_JCXZ:
    case ZYDIS_MNEMONIC_JECXZ:
    case ZYDIS_MNEMONIC_JRCXZ:
    case ZYDIS_MNEMONIC_JKNZD:
    case ZYDIS_MNEMONIC_JKZD:
    case ZYDIS_MNEMONIC_JL:
    case ZYDIS_MNEMONIC_JLE:
    case ZYDIS_MNEMONIC_JNB:
    case ZYDIS_MNEMONIC_JNBE:
    case ZYDIS_MNEMONIC_JNL:
    case ZYDIS_MNEMONIC_JNLE:
    case ZYDIS_MNEMONIC_JNO:
    case ZYDIS_MNEMONIC_JNP:
    case ZYDIS_MNEMONIC_JNS:
    case ZYDIS_MNEMONIC_JNZ:
    case ZYDIS_MNEMONIC_JO:
    case ZYDIS_MNEMONIC_JP:
    case ZYDIS_MNEMONIC_JS:
    case ZYDIS_MNEMONIC_JZ:
    case ZYDIS_MNEMONIC_LOOP:
    case ZYDIS_MNEMONIC_LOOPE:
    case ZYDIS_MNEMONIC_LOOPNE:
    // A transaction that aborts resumes at the xbegin operand, so it forks
    // like a conditional jump. xend and xabort are not jumps of their own.
    case ZYDIS_MNEMONIC_XBEGIN:
      return FlowKind::kConditionalJump;
    case ZYDIS_MNEMONIC_JMP:
      return FlowKind::kJump;
    case ZYDIS_MNEMONIC_CALL:
      return FlowKind::kCall;
    case ZYDIS_MNEMONIC_RET:
    case ZYDIS_MNEMONIC_IRET:
    case ZYDIS_MNEMONIC_IRETD:
    case ZYDIS_MNEMONIC_IRETQ:
    case ZYDIS_MNEMONIC_UIRET:
    case ZYDIS_MNEMONIC_SYSRET:
    case ZYDIS_MNEMONIC_SYSEXIT:
      return FlowKind::kReturn;
    case ZYDIS_MNEMONIC_HLT:
    case ZYDIS_MNEMONIC_UD0:
    case ZYDIS_MNEMONIC_UD1:
    case ZYDIS_MNEMONIC_UD2:
      return FlowKind::kStop;
    default:
      return FlowKind::kPlain;
  }
}

}  // namespace

bool InstructionDecoder::init(Arch arch) {
  ZyanStatus status;
  if (arch == Arch::kX86_64) {
    status = ZydisDecoderInit(&decoder_, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    is_64bit_ = true;
  } else if (arch == Arch::kX86) {
    status = ZydisDecoderInit(&decoder_, ZYDIS_MACHINE_MODE_LONG_COMPAT_32, ZYDIS_STACK_WIDTH_32);
    is_64bit_ = false;
  } else {
    return false;
  }
  if (!ZYAN_SUCCESS(status)) return false;
  // Only the mnemonic, the length and the raw immediate are needed; skipping
  // operand analysis makes decoding several times faster.
  return ZYAN_SUCCESS(ZydisDecoderEnableMode(&decoder_, ZYDIS_DECODER_MODE_MINIMAL, ZYAN_TRUE));
}

DecodedInstruction InstructionDecoder::decode(const uint8_t* code, uint32_t available,
                                              uint64_t address) const {
  DecodedInstruction result;
  ZydisDecoderContext context;
  ZydisDecodedInstruction instruction;
  if (!ZYAN_SUCCESS(
          ZydisDecoderDecodeInstruction(&decoder_, &context, code, available, &instruction))) {
    return result;
  }
  result.length = instruction.length;
  result.kind = flow_kind_of(instruction.mnemonic);
  if (result.kind != FlowKind::kJump && result.kind != FlowKind::kConditionalJump &&
      result.kind != FlowKind::kCall) {
    return result;
  }

  // A jump without a relative immediate goes through a register, memory or a
  // far pointer: its target is not in the code. Such a call is an ordinary
  // instruction.
  const auto& imm = instruction.raw.imm[0];
  if (!imm.is_relative) {
    result.kind = result.kind == FlowKind::kCall ? FlowKind::kPlain : FlowKind::kIndirectJump;
    return result;
  }
  // The instruction pointer wraps at the operand width, as the CPU does it.
  // Unsigned arithmetic keeps every sum defined.
  uint64_t target = address + instruction.length + imm.value.u;
  if (instruction.operand_width == 16) {
    target &= 0xFFFF;
  } else if (!is_64bit_) {
    target &= 0xFFFFFFFF;
  }
  result.target = target;
  return result;
}

}  // namespace zemlo
