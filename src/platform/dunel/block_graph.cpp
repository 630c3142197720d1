#include "platform/dunel/block_graph.h"

#include <algorithm>

#include "platform/dunel/code_context.h"
#include "platform/dunel/instruction_decoder.h"

namespace DUNEL {

namespace {

// Marks per code byte.
constexpr uint8_t kInstructionStart = 1;
constexpr uint8_t kBlockStart = 2;

struct Instruction {
  uint32_t offset;
  uint8_t length;
  FlowKind kind;
  uint64_t target;
};

bool ends_block(FlowKind kind) { return kind != FlowKind::kPlain && kind != FlowKind::kCall; }

// The code decoded from the entry and from every jump target, as runs of
// instructions that follow each other in memory. A run stops at an
// instruction that cannot go on to the next one, at code decoded already or at
// the end of the buffer.
struct DecodedCode {
  std::vector<uint8_t> marks;
  std::vector<Instruction> instructions;
  std::vector<uint32_t> run_starts;  // indices into `instructions`
};

// Marks `offset` as the start of a block; true when it had not been seen as a
// start yet and still has to be decoded.
bool mark_block_start(DecodedCode& decoded, uint32_t offset) {
  uint8_t& mark = decoded.marks[offset];
  if (mark & kBlockStart) return false;
  mark |= kBlockStart;
  return !(mark & kInstructionStart);
}

void decode_reachable_code(const InstructionDecoder& decoder, const uint8_t* code, uint32_t size,
                           uint64_t address, const CodeContext* context, DecodedCode& decoded) {
  decoded.marks.assign(size, 0);
  std::vector<uint32_t> pending;
  mark_block_start(decoded, 0);
  pending.push_back(0);
  while (!pending.empty()) {
    uint32_t offset = pending.back();
    pending.pop_back();
    if (decoded.marks[offset] & kInstructionStart) continue;
    decoded.run_starts.push_back(static_cast<uint32_t>(decoded.instructions.size()));
    while (offset < size) {
      uint8_t& mark = decoded.marks[offset];
      if (mark & kInstructionStart) {
        // Two paths meet here, so a block begins.
        mark |= kBlockStart;
        break;
      }
      mark |= kInstructionStart;
      DecodedInstruction instruction =
          decoder.decode(code + offset, size - offset, address + offset);
      // Whatever follows a call that never returns is not reached from it:
      // often padding, or the next function.
      if (instruction.kind == FlowKind::kCall && context != nullptr &&
          context->never_returns(instruction.target)) {
        instruction.kind = FlowKind::kStop;
      }
      decoded.instructions.push_back(
          {offset, instruction.length, instruction.kind, instruction.target});
      if (instruction.kind == FlowKind::kJump || instruction.kind == FlowKind::kConditionalJump) {
        uint64_t target_offset = instruction.target - address;
        if (target_offset < size &&
            mark_block_start(decoded, static_cast<uint32_t>(target_offset))) {
          pending.push_back(static_cast<uint32_t>(target_offset));
        }
      }
      // The decoder never reports more bytes than were available, so this
      // cannot pass `size`.
      offset += instruction.length;
      if (instruction.kind == FlowKind::kConditionalJump) {
        // The next instruction is reached from here and starts a block of its
        // own; decoding simply goes on with it.
        if (offset < size) decoded.marks[offset] |= kBlockStart;
        continue;
      }
      if (ends_block(instruction.kind)) break;
    }
  }
}

uint32_t block_at(const std::vector<BasicBlock>& blocks, uint32_t offset) {
  auto it = std::lower_bound(blocks.begin(), blocks.end(), offset,
                             [](const BasicBlock& block, uint32_t o) { return block.begin < o; });
  if (it == blocks.end() || it->begin != offset) return kNoBlock;
  return static_cast<uint32_t>(it - blocks.begin());
}

// Fills in how a block ends from its last instruction.
void close_block(BasicBlock& block, const Instruction& last) {
  block.end = last.offset + last.length;
  block.last = last.offset;
  block.last_size = last.length;
  switch (last.kind) {
    case FlowKind::kConditionalJump:
      block.falls_through = true;
      block.has_branch_target = true;
      block.branch_target = last.target;
      break;
    case FlowKind::kJump:
      block.has_branch_target = true;
      block.branch_target = last.target;
      break;
    case FlowKind::kPlain:
    case FlowKind::kCall:
      block.falls_through = true;
      break;
    case FlowKind::kReturn:
      block.returns = true;
      break;
    case FlowKind::kIndirectJump:
    case FlowKind::kStop:
    case FlowKind::kInvalid:
      break;
  }
}

void split_into_blocks(const DecodedCode& decoded, BlockGraph& graph) {
  std::vector<BasicBlock>& blocks = graph.blocks;
  const std::vector<Instruction>& instructions = decoded.instructions;
  for (size_t run = 0; run < decoded.run_starts.size(); ++run) {
    size_t first = decoded.run_starts[run];
    size_t stop =
        run + 1 < decoded.run_starts.size() ? decoded.run_starts[run + 1] : instructions.size();
    for (size_t i = first; i < stop; ++i) {
      const Instruction& instruction = instructions[i];
      bool starts = i == first || (decoded.marks[instruction.offset] & kBlockStart) ||
                    ends_block(instructions[i - 1].kind);
      if (starts) {
        if (i != first) close_block(blocks.back(), instructions[i - 1]);
        blocks.push_back({});
        blocks.back().begin = instruction.offset;
      }
    }
    close_block(blocks.back(), instructions[stop - 1]);
  }
  std::sort(blocks.begin(), blocks.end(),
            [](const BasicBlock& a, const BasicBlock& b) { return a.begin < b.begin; });
}

void link_blocks(BlockGraph& graph) {
  for (BasicBlock& block : graph.blocks) {
    int count = 0;
    if (block.has_branch_target) {
      uint64_t target_offset = block.branch_target - graph.address;
      if (target_offset < graph.size) {
        block.successors[count++] = block_at(graph.blocks, static_cast<uint32_t>(target_offset));
      }
    }
    if (block.falls_through && block.end < graph.size) {
      uint32_t next = block_at(graph.blocks, block.end);
      if (count == 0 || block.successors[0] != next) block.successors[count++] = next;
    }
  }
}

}  // namespace

bool build_block_graph(QORIS::arch_t arch, const uint8_t* code, uint32_t size, uint64_t address,
                       BlockGraph& graph, const CodeContext* context) {
  InstructionDecoder decoder;
  if (code == nullptr || size == 0 || !decoder.init(arch)) return false;
  DecodedCode decoded;
  decode_reachable_code(decoder, code, size, address, context, decoded);
  graph.address = address;
  graph.size = size;
  graph.blocks.clear();
  split_into_blocks(decoded, graph);
  link_blocks(graph);
  return true;
}

}  // namespace DUNEL
