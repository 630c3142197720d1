// How instructions end blocks, on hand-assembled bytes.
#include "cfg/block_graph.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zemlo {
namespace {

// Not zero, so an offset given where an address is due, or the reverse, fails the comparison.
constexpr uint64_t kBase = 0x1000;

// Here begin and end are byte offsets into the code, with end one past the last byte, while the
// branch target and last address are absolute. The last address is where the block's final
// instruction starts, not where it ends.
struct ExpectedBlock {
  uint32_t begin, end;
  uint64_t branch_target;  // kNoAddress when none
  uint64_t last_address;   // kNoAddress unless the block falls through
  uint8_t last_size;
  // Compared in order, the branch target before the block that is fallen into. A target outside
  // the code has no entry here, though its address is still expected in branch_target.
  std::vector<uint32_t> successors;  // block indices
};

struct BlockCase {
  std::string name;
  Arch arch;
  std::vector<uint8_t> code;
  uint64_t address;
  std::vector<ExpectedBlock> blocks;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const BlockCase& c, std::ostream* out) { *out << c.name; }

constexpr auto k32 = Arch::kX86;
constexpr auto k64 = Arch::kX86_64;
constexpr uint64_t kNone = kNoAddress;

// Relative jumps count from the end of the instruction. In hlt_stops, 74 01 ends at offset 2 and
// jumps to 3, so block 0 has successors 2 and 1, and the hlt at 2 has none. In
// block_cut_before_a_branch_target, 75 FD ends at 4 and goes back 3 to offset 1, which splits the
// two nops into separate blocks. Blocks may overlap: EB FF jumps to its own second byte, giving 0
// to 2 and 1 to 4. In eip_wraps_at_32_bits, 0xFFFFFFF0 + 2 + 0x10 is cut to 0x2.
const BlockCase kCases[] = {
    {"xbegin_forks_xend_does_not_end",
     k64,
     {0xC7, 0xF8, 0x03, 0, 0, 0, /* xend */ 0x0F, 0x01, 0xD5, /* ret */ 0xC3},
     kBase,
     {{0, 6, kBase + 9, kBase, 6, {2, 1}},
      {6, 9, kNone, kBase + 6, 3, {2}},
      {9, 10, kNone, kNone, 0, {}}}},
    {"xabort_is_not_a_branch", k64, {0xC6, 0xF8, 0x05, 0xC3}, kBase, {{0, 4, kNone, kNone, 0, {}}}},
    {"call_does_not_end_a_block",
     k32,
     {0xE8, 0x00, 0x00, 0x00, 0x00, 0xC3},
     kBase,
     {{0, 6, kNone, kNone, 0, {}}}},
    {"hlt_stops",
     k64,
     {0x74, 0x01, 0xF4, 0xC3},
     kBase,
     {{0, 2, kBase + 3, kBase, 2, {2, 1}},
      {2, 3, kNone, kNone, 0, {}},
      {3, 4, kNone, kNone, 0, {}}}},
    {"ud2_stops",
     k32,
     {0x74, 0x02, 0x0F, 0x0B, 0xC3},
     kBase,
     {{0, 2, kBase + 4, kBase, 2, {2, 1}},
      {2, 4, kNone, kNone, 0, {}},
      {4, 5, kNone, kNone, 0, {}}}},
    {"far_jump_is_indirect_32",
     k32,
     {0xEA, 0, 0, 0, 0, 0x08, 0x00},
     kBase,
     {{0, 7, kNone, kNone, 0, {}}}},
    {"far_jump_through_memory_is_indirect_64",
     k64,
     {0xFF, 0x2D, 0, 0, 0, 0},
     kBase,
     {{0, 6, kNone, kNone, 0, {}}}},
    {"register_jump_is_indirect", k64, {0xFF, 0xE0}, kBase, {{0, 2, kNone, kNone, 0, {}}}},
    {"jump_out_of_the_code_keeps_its_target",
     k64,
     {0xE9, 0x00, 0x10, 0x00, 0x00},
     kBase,
     {{0, 5, kBase + 0x1005, kNone, 0, {}}}},
    {"conditional_jump_backwards_out_of_the_code",
     k32,
     {0x75, 0x80, 0xC3},
     kBase,
     {{0, 2, kBase + 2 - 0x80, kBase, 2, {1}}, {2, 3, kNone, kNone, 0, {}}}},
    {"eip_wraps_at_32_bits", k32, {0xEB, 0x10}, 0xFFFFFFF0, {{0, 2, 0x2, kNone, 0, {}}}},
    {"operand_size_prefix_makes_a_16_bit_target",
     k32,
     {0x66, 0xE9, 0x00, 0x10},
     0x12340000,
     {{0, 4, 0x1004, kNone, 0, {}}}},
    {"64_bit_sums_wrap_without_fault",
     k64,
     {0xEB, 0x10},
     0xFFFFFFFFFFFFFFF0,
     {{0, 2, 0x2, kNone, 0, {}}}},
    {"jump_into_its_own_operand_decodes_both_ways",
     k64,
     {0xEB, 0xFF, 0xC0, 0xC3},
     kBase,
     {{0, 2, kBase + 1, kNone, 0, {1}}, {1, 4, kNone, kNone, 0, {}}}},
    {"undecodable_byte_stops",
     k64,
     {0x75, 0x01, 0x06, 0xC3},
     kBase,
     {{0, 2, kBase + 3, kBase, 2, {2, 1}},
      {2, 3, kNone, kNone, 0, {}},
      {3, 4, kNone, kNone, 0, {}}}},
    {"instruction_cut_by_the_end_stops",
     k64,
     {0xB8, 0x01, 0x00},
     kBase,
     {{0, 1, kNone, kNone, 0, {}}}},
    {"running_off_the_end_falls_through",
     k64,
     {0x90, 0x90},
     kBase,
     {{0, 2, kNone, kBase + 1, 1, {}}}},
    {"conditional_jump_to_the_next_instruction",
     k64,
     {0x74, 0x00, 0xC3},
     kBase,
     {{0, 2, kBase + 2, kBase, 2, {1}}, {2, 3, kNone, kNone, 0, {}}}},
    {"block_cut_before_a_branch_target",
     k64,
     {0x90, 0x90, 0x75, 0xFD, 0xC3},
     kBase,
     {{0, 1, kNone, kBase, 1, {1}},
      {1, 4, kBase + 1, kBase + 2, 2, {1, 2}},
      {4, 5, kNone, kNone, 0, {}}}},
    {"code_after_a_return_is_not_followed",
     k64,
     {0xC3, 0x90, 0x90},
     kBase,
     {{0, 1, kNone, kNone, 0, {}}}},
};

class Blocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(Blocks, EndWhereTheInstructionsSay) {
  const BlockCase& c = GetParam();
  BlockGraph graph;
  ASSERT_TRUE(build_block_graph(c.arch, c.code.data(), static_cast<uint32_t>(c.code.size()),
                                c.address, graph));
  // Stops the test on a mismatch, because the loop indexes both lists with the same number.
  ASSERT_EQ(graph.blocks.size(), c.blocks.size());
  for (size_t i = 0; i < c.blocks.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i));
    const ExpectedBlock& want = c.blocks[i];
    const BasicBlock& got = graph.blocks[i];
    EXPECT_EQ(got.begin, want.begin);
    EXPECT_EQ(got.end, want.end);
    std::vector<uint32_t> successors;
    for (uint32_t s : got.successors) {
      // Unused successor slots hold kNoBlock and are dropped, so the expected lists name real
      // blocks only.
      if (s != kNoBlock) successors.push_back(s);
    }
    EXPECT_EQ(successors, want.successors);
    // The target, last address and last size are looked at only when their flag is set; otherwise
    // the expected value must be kNone or 0. This way a case also checks the flags themselves.
    EXPECT_EQ(got.has_branch_target ? got.branch_target : kNoAddress, want.branch_target);
    // The graph holds the last instruction as an offset, so the code's address is added before
    // comparing.
    EXPECT_EQ(got.falls_through ? c.address + got.last : kNoAddress, want.last_address);
    EXPECT_EQ(got.falls_through ? got.last_size : 0, want.last_size);
  }
}

// The case name becomes part of the test name, so each must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Instructions, Blocks, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BlockCase>& info) {
                           return info.param.name;
                         });

// An empty range and a null pointer are each refused on their own. The last call passes the same
// byte with size 1 and succeeds, which shows that the refusals come from the missing code and not
// from the byte or the zero address.
TEST(BlockGraph, NeedsCode) {
  const uint8_t ret = 0xC3;
  BlockGraph graph;
  EXPECT_FALSE(build_block_graph(Arch::kX86_64, &ret, 0, 0, graph));
  EXPECT_FALSE(build_block_graph(Arch::kX86_64, nullptr, 1, 0, graph));
  EXPECT_TRUE(build_block_graph(Arch::kX86_64, &ret, 1, 0, graph));
}

}  // namespace
}  // namespace zemlo
