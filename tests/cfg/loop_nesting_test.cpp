// Loops nested far deeper than real code nests them, so that a walk or a
// search that grows with the square of the depth, or recurses on it, shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cfg/block_graph.h"
#include "cfg/loop_exits.h"
#include "cfg/loop_forest.h"

namespace zemlo {
namespace {

// x86-64 code of `depth` loops, each nested in the one before: their heads
// one after the other (`dec %edi` each), in the innermost a jump out of them
// all to the final `ret`, then the jumps back, innermost first.
struct NestedCode {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> heads;  // offsets, outermost first
  std::vector<uint64_t> backs;  // offsets of the jumps back, outermost first
  uint64_t out = 0;             // offset of the ret
};

NestedCode nested_code(uint32_t depth) {
  NestedCode code;
  auto rel32 = [&](uint64_t from_end, uint64_t to) {
    const uint32_t rel = static_cast<uint32_t>(to - from_end);
    for (int i = 0; i < 4; ++i) code.bytes.push_back(static_cast<uint8_t>(rel >> (8 * i)));
  };
  for (uint32_t i = 0; i < depth; ++i) {
    code.heads.push_back(code.bytes.size());
    code.bytes.insert(code.bytes.end(), {0xFF, 0xCF});  // dec %edi
  }
  const uint64_t je = code.bytes.size();
  code.backs.resize(depth);
  code.out = je + 6 + uint64_t{6} * depth;
  code.bytes.insert(code.bytes.end(), {0x0F, 0x84});  // je out
  rel32(je + 6, code.out);
  for (uint32_t i = depth; i-- > 0;) {
    code.backs[i] = code.bytes.size();
    code.bytes.insert(code.bytes.end(), {0x0F, 0x85});  // jne head i
    rel32(code.backs[i] + 6, code.heads[i]);
  }
  code.bytes.push_back(0xC3);
  return code;
}

TEST(DeepNesting, EveryLoopWithItsHeadDepthExitsAndLatch) {
  constexpr uint32_t kDepth = 50000;
  constexpr uint64_t kAddress = 0x10000;
  const NestedCode code = nested_code(kDepth);
  BlockGraph graph;
  ASSERT_TRUE(build_block_graph(Arch::kX86_64, code.bytes.data(),
                                static_cast<uint32_t>(code.bytes.size()), kAddress, graph));
  const LoopForest forest = find_loops(graph);
  ASSERT_EQ(forest.loops.size(), kDepth);
  const std::vector<LoopEntry> entries = loop_entries(graph, forest);
  ASSERT_EQ(entries.size(), kDepth);
  for (uint32_t i = 0; i < kDepth; ++i) {
    SCOPED_TRACE("loop " + std::to_string(i));
    EXPECT_EQ(forest.loops[i].depth, i);
    EXPECT_EQ(forest.loops[i].end, kDepth);
    EXPECT_EQ(entries[i].head, kAddress + code.heads[i]);
    // Each loop falls through past its own jump back into the loop around
    // it, and the jump from the innermost leaves them all.
    std::vector<uint64_t> exits;
    if (i > 0) exits.push_back(kAddress + code.backs[i - 1]);
    exits.push_back(kAddress + code.out);
    ASSERT_EQ(entries[i].exits, exits);
    // Its one jump back is its latch; the jumps back of the loops inside it
    // go to their own heads.
    ASSERT_EQ(entries[i].latches, std::vector<uint64_t>{kAddress + code.backs[i]});
  }
}

}  // namespace
}  // namespace zemlo
