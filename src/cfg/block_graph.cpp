#include "cfg/block_graph.h"

#include <algorithm>

#include "cfg/code_context.h"
#include "cfg/instruction_decoder.h"
#include "cfg/jump_tables.h"

namespace zemlo {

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
  // Jumps through a table whose targets were found: offset, targets.
  std::vector<std::pair<uint32_t, std::vector<uint64_t>>> tables;
};

// How many instructions before an indirect jump are handed to the table
// resolver.
constexpr size_t kRunLimit = 32;

// Marks `offset` as the start of a block; true when it had not been seen as a
// start yet and still has to be decoded.
bool mark_block_start(DecodedCode& decoded, uint32_t offset) {
  uint8_t& mark = decoded.marks[offset];
  if (mark & kBlockStart) return false;
  mark |= kBlockStart;
  return !(mark & kInstructionStart);
}

// Decodes from every pending offset until each run stops.
void decode_pending(const InstructionDecoder& decoder, const uint8_t* code, uint32_t size,
                    uint64_t address, const CodeContext* context, std::vector<uint32_t>& pending,
                    DecodedCode& decoded) {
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

// The offsets of the instructions that execute straight into instruction
// `jump`, oldest first, the jump last. `by_end` lists (end offset,
// instruction index) pairs, ascending.
std::vector<uint32_t> straight_run(const DecodedCode& decoded,
                                   const std::vector<std::pair<uint32_t, uint32_t>>& by_end,
                                   size_t jump) {
  std::vector<uint32_t> run{decoded.instructions[jump].offset};
  uint32_t at = run.back();
  while (run.size() < kRunLimit) {
    auto it = std::lower_bound(by_end.begin(), by_end.end(), std::pair<uint32_t, uint32_t>{at, 0});
    if (it == by_end.end() || it->first != at) break;
    const Instruction& previous = decoded.instructions[it->second];
    if (previous.kind != FlowKind::kPlain && previous.kind != FlowKind::kCall &&
        previous.kind != FlowKind::kConditionalJump) {
      break;
    }
    at = previous.offset;
    run.push_back(at);
  }
  std::reverse(run.begin(), run.end());
  return run;
}

void decode_reachable_code(Arch arch, const InstructionDecoder& decoder, const uint8_t* code,
                           uint32_t size, uint64_t address, const CodeContext* context,
                           DecodedCode& decoded) {
  decoded.marks.assign(size, 0);
  std::vector<uint32_t> pending;
  mark_block_start(decoded, 0);
  pending.push_back(0);
  JumpTableResolver resolver;
  const bool follow_tables = context != nullptr && resolver.init(arch);
  size_t examined = 0;  // instructions already checked for table jumps
  for (;;) {
    decode_pending(decoder, code, size, address, context, pending, decoded);
    if (!follow_tables) return;
    // The table jumps among the newly decoded code; their targets are more
    // code to decode, which may hold more table jumps.
    std::vector<size_t> jumps;
    for (; examined < decoded.instructions.size(); ++examined) {
      if (decoded.instructions[examined].kind == FlowKind::kIndirectJump) jumps.push_back(examined);
    }
    if (jumps.empty()) return;
    std::vector<std::pair<uint32_t, uint32_t>> by_end;
    std::vector<uint32_t> all;
    by_end.reserve(decoded.instructions.size());
    all.reserve(decoded.instructions.size());
    for (uint32_t i = 0; i < decoded.instructions.size(); ++i) {
      const Instruction& instruction = decoded.instructions[i];
      by_end.push_back({instruction.offset + instruction.length, i});
      all.push_back(instruction.offset);
    }
    std::sort(by_end.begin(), by_end.end());
    for (size_t jump : jumps) {
      std::vector<uint64_t> targets =
          resolver.targets(code, size, address, straight_run(decoded, by_end, jump), all, *context);
      if (targets.empty()) continue;
      for (uint64_t target : targets) {
        const uint64_t offset = target - address;
        if (offset < size && mark_block_start(decoded, static_cast<uint32_t>(offset))) {
          pending.push_back(static_cast<uint32_t>(offset));
        }
      }
      decoded.tables.push_back({decoded.instructions[jump].offset, std::move(targets)});
    }
    if (pending.empty()) return;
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

// Gives each block that ends in a resolved table jump its targets.
void attach_tables(DecodedCode& decoded, BlockGraph& graph) {
  if (decoded.tables.empty()) return;
  std::sort(decoded.tables.begin(), decoded.tables.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (BasicBlock& block : graph.blocks) {
    auto it = std::lower_bound(decoded.tables.begin(), decoded.tables.end(), block.last,
                               [](const auto& table, uint32_t o) { return table.first < o; });
    if (it == decoded.tables.end() || it->first != block.last || block.falls_through ||
        block.has_branch_target || block.returns) {
      continue;
    }
    block.table_first = static_cast<uint32_t>(graph.table_targets.size());
    block.table_count = static_cast<uint32_t>(it->second.size());
    graph.table_targets.insert(graph.table_targets.end(), it->second.begin(), it->second.end());
  }
}

void link_blocks(BlockGraph& graph) {
  graph.table_successors.resize(graph.table_targets.size());
  for (size_t i = 0; i < graph.table_targets.size(); ++i) {
    const uint64_t target_offset = graph.table_targets[i] - graph.address;
    graph.table_successors[i] = target_offset < graph.size
                                    ? block_at(graph.blocks, static_cast<uint32_t>(target_offset))
                                    : kNoBlock;
  }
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

bool build_block_graph(Arch arch, const uint8_t* code, uint32_t size, uint64_t address,
                       BlockGraph& graph, const CodeContext* context) {
  InstructionDecoder decoder;
  if (code == nullptr || size == 0 || !decoder.init(arch)) return false;
  DecodedCode decoded;
  decode_reachable_code(arch, decoder, code, size, address, context, decoded);
  graph = BlockGraph{};
  graph.address = address;
  graph.size = size;
  split_into_blocks(decoded, graph);
  attach_tables(decoded, graph);
  link_blocks(graph);
  return true;
}

}  // namespace zemlo
