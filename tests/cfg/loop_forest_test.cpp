// The loop forest against an independent oracle on many random graphs: on
// reducible graphs it must equal the natural loops found through dominators
// (Cooper, Harvey and Kennedy) and merged by head; on irreducible ones each
// loop must be headed by its lowest entry.
#include "cfg/loop_forest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>

namespace zemlo {
namespace {

constexpr uint32_t kSlot = 6;

// Code of `slots` six-byte instructions: conditional jumps, jumps, nops and
// returns to random slots, the last one a return.
std::vector<uint8_t> random_code(std::mt19937& random, uint32_t slots) {
  std::vector<uint8_t> code;
  for (uint32_t s = 0; s < slots; ++s) {
    uint32_t kind = s + 1 == slots ? 3 : random() % 4;
    int32_t rel =
        static_cast<int32_t>((random() % slots) * kSlot) - static_cast<int32_t>((s + 1) * kSlot);
    auto put_rel = [&] {
      for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(rel >> (8 * i)));
    };
    if (kind == 0) {
      code.insert(code.end(), {0x0F, 0x85});
      put_rel();
    } else if (kind == 1) {
      code.push_back(0xE9);
      put_rel();
      code.push_back(0x90);
    } else if (kind == 2) {
      code.insert(code.end(), {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00});
    } else {
      code.insert(code.end(), {0xC3, 0x90, 0x90, 0x90, 0x90, 0x90});
    }
  }
  return code;
}

std::vector<uint32_t> successors(const BasicBlock& block) {
  std::vector<uint32_t> out;
  for (uint32_t s : block.successors) {
    if (s != kNoBlock) out.push_back(s);
  }
  return out;
}

// Immediate dominators by the iterative algorithm of Cooper, Harvey and
// Kennedy; every block is reachable from block 0.
std::vector<uint32_t> immediate_dominators(const BlockGraph& graph) {
  size_t n = graph.blocks.size();
  std::vector<uint32_t> postorder, number(n, kNoBlock);
  std::vector<uint8_t> seen(n, 0);
  std::vector<std::pair<uint32_t, size_t>> stack{{0, 0}};
  seen[0] = 1;
  while (!stack.empty()) {
    auto& [b, i] = stack.back();
    std::vector<uint32_t> next = successors(graph.blocks[b]);
    if (i < next.size()) {
      uint32_t s = next[i++];
      if (!seen[s]) {
        seen[s] = 1;
        stack.push_back({s, 0});
      }
      continue;
    }
    number[b] = static_cast<uint32_t>(postorder.size());
    postorder.push_back(b);
    stack.pop_back();
  }
  std::vector<std::vector<uint32_t>> predecessors(n);
  for (uint32_t b = 0; b < n; ++b) {
    for (uint32_t s : successors(graph.blocks[b])) predecessors[s].push_back(b);
  }
  std::vector<uint32_t> idom(n, kNoBlock);
  idom[0] = 0;
  auto intersect = [&](uint32_t a, uint32_t b) {
    while (a != b) {
      while (number[a] < number[b]) a = idom[a];
      while (number[b] < number[a]) b = idom[b];
    }
    return a;
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (auto it = postorder.rbegin(); it != postorder.rend(); ++it) {
      uint32_t b = *it, candidate = kNoBlock;
      if (b == 0) continue;
      for (uint32_t p : predecessors[b]) {
        if (idom[p] == kNoBlock) continue;
        candidate = candidate == kNoBlock ? p : intersect(p, candidate);
      }
      if (candidate != idom[b]) {
        idom[b] = candidate;
        changed = true;
      }
    }
  }
  return idom;
}

bool dominates(const std::vector<uint32_t>& idom, uint32_t a, uint32_t b) {
  for (;; b = idom[b]) {
    if (b == a) return true;
    if (b == 0) return false;
  }
}

// Natural loops merged by head, or nothing when the graph is irreducible
// (a cycle remains once the back edges are taken away).
std::optional<std::map<uint32_t, std::set<uint32_t>>> natural_loops(const BlockGraph& graph) {
  size_t n = graph.blocks.size();
  std::vector<uint32_t> idom = immediate_dominators(graph);
  std::vector<std::vector<uint32_t>> predecessors(n);
  std::vector<uint32_t> forward_in(n, 0);
  std::map<uint32_t, std::set<uint32_t>> loops;
  for (uint32_t b = 0; b < n; ++b) {
    for (uint32_t s : successors(graph.blocks[b])) {
      predecessors[s].push_back(b);
      if (!dominates(idom, s, b)) ++forward_in[s];
    }
  }
  for (uint32_t b = 0; b < n; ++b) {
    for (uint32_t head : successors(graph.blocks[b])) {
      if (!dominates(idom, head, b)) continue;
      // The blocks that reach the back edge without passing the head.
      std::set<uint32_t>& body = loops[head];
      body.insert(head);
      std::vector<uint32_t> work{b};
      while (!work.empty()) {
        uint32_t x = work.back();
        work.pop_back();
        if (!body.insert(x).second) continue;
        for (uint32_t p : predecessors[x]) work.push_back(p);
      }
    }
  }
  std::vector<uint32_t> ready{0};
  size_t ordered = 0;
  while (!ready.empty()) {
    uint32_t b = ready.back();
    ready.pop_back();
    ++ordered;
    for (uint32_t s : successors(graph.blocks[b])) {
      if (!dominates(idom, s, b) && --forward_in[s] == 0) ready.push_back(s);
    }
  }
  if (ordered != n) return std::nullopt;
  return loops;
}

TEST(LoopForest, MatchesNaturalLoopsAndHeadsIrreducibleCyclesByTheirLowestEntry) {
  std::mt19937 random(20240611);
  int reducible = 0, irreducible = 0;
  for (int round = 0; round < 10000; ++round) {
    std::vector<uint8_t> code = random_code(random, 2 + random() % 24);
    BlockGraph graph;
    ASSERT_TRUE(build_block_graph(Arch::kX86_64, code.data(), static_cast<uint32_t>(code.size()), 0,
                                  graph));
    LoopForest forest = find_loops(graph);
    std::map<uint32_t, std::set<uint32_t>> found;
    for (const Loop& loop : forest.loops) {
      const std::set<uint32_t> cycle(loop.blocks.begin(), loop.blocks.end());
      ASSERT_TRUE(found.emplace(loop.head, cycle).second) << "two loops with one head";
      for (uint32_t inner : loop.nested) {
        for (uint32_t b : forest.loops[inner].blocks) {
          EXPECT_TRUE(std::binary_search(loop.blocks.begin(), loop.blocks.end(), b));
        }
      }
      // The head is the lowest block entered from outside the cycle.
      for (uint32_t b : cycle) {
        bool entered = b == 0;
        for (uint32_t p = 0; p < graph.blocks.size(); ++p) {
          for (uint32_t s : successors(graph.blocks[p])) entered |= s == b && !cycle.count(p);
        }
        if (entered) {
          EXPECT_EQ(loop.head, b);
          break;
        }
      }
    }
    auto natural = natural_loops(graph);
    if (!natural) {
      ++irreducible;
      continue;
    }
    ++reducible;
    EXPECT_EQ(found, *natural) << "round " << round;
  }
  // Both kinds of graph were met often enough to mean something.
  EXPECT_GT(reducible, 1000);
  EXPECT_GT(irreducible, 50);
}

}  // namespace
}  // namespace zemlo
