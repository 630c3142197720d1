// The loop forest against two independent oracles on many random graphs: the
// definition itself (a loop is a cycle headed by its lowest entry, and the
// loops inside are the cycles left without that head), worked out by brute
// force; and, on reducible graphs, the natural loops found through dominators
// (Cooper, Harvey and Kennedy) and merged by head.
#include "cfg/loop_forest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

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

// One loop by the definition: its head, its blocks (those of the loops
// inside included) and the head of the loop it lies in (kNoBlock for none).
struct DefinedLoop {
  std::set<uint32_t> blocks;
  uint32_t parent_head = kNoBlock;
  bool operator==(const DefinedLoop&) const = default;
};

// Adds the loops among `region` by the definition, strongly connected sets
// found by plain reachability inside the region.
void defined_loops(const BlockGraph& graph, const std::set<uint32_t>& region, uint32_t parent_head,
                   std::map<uint32_t, DefinedLoop>& loops) {
  std::map<uint32_t, std::set<uint32_t>> reach;  // inside the region, in one step or more
  for (uint32_t from : region) {
    std::vector<uint32_t> work{from};
    while (!work.empty()) {
      const uint32_t b = work.back();
      work.pop_back();
      for (uint32_t s : successors(graph.blocks[b])) {
        if (region.count(s) && reach[from].insert(s).second) work.push_back(s);
      }
    }
  }
  std::set<uint32_t> placed;
  for (uint32_t b : region) {
    if (placed.count(b) || !reach[b].count(b)) continue;
    std::set<uint32_t> cycle{b};
    for (uint32_t c : reach[b]) {
      if (reach[c].count(b)) cycle.insert(c);
    }
    placed.insert(cycle.begin(), cycle.end());
    uint32_t head = kNoBlock;
    for (uint32_t c : cycle) {
      bool entered = c == 0;
      for (uint32_t p = 0; p < graph.blocks.size(); ++p) {
        for (uint32_t s : successors(graph.blocks[p])) entered |= s == c && !cycle.count(p);
      }
      if (entered) {
        head = c;
        break;
      }
    }
    loops[head] = {cycle, parent_head};
    cycle.erase(head);
    defined_loops(graph, cycle, head, loops);
  }
}

TEST(LoopForest, IsTheDefinitionInDepthFirstOrderAndTheNaturalLoopsWhereReducible) {
  std::mt19937 random(20240611);
  int reducible = 0, irreducible = 0;
  for (int round = 0; round < 10000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<uint8_t> code = random_code(random, 2 + random() % 24);
    BlockGraph graph;
    ASSERT_TRUE(build_block_graph(Arch::kX86_64, code.data(), static_cast<uint32_t>(code.size()), 0,
                                  graph));
    const LoopForest forest = find_loops(graph);
    ASSERT_EQ(forest.innermost.size(), graph.blocks.size());
    std::map<uint32_t, DefinedLoop> found;
    std::vector<uint32_t> heads;  // in the forest's order
    for (uint32_t i = 0; i < forest.loops.size(); ++i) {
      const Loop& loop = forest.loops[i];
      DefinedLoop& defined = found[loop.head];
      ASSERT_TRUE(defined.blocks.empty()) << "two loops with one head";
      for (uint32_t b = 0; b < graph.blocks.size(); ++b) {
        if (forest.innermost[b] != kNoLoop && forest.holds(i, forest.innermost[b])) {
          defined.blocks.insert(b);
        }
      }
      if (loop.parent != kNoLoop) {
        ASSERT_LT(loop.parent, i);
        ASSERT_GE(forest.loops[loop.parent].end, loop.end);
        EXPECT_EQ(loop.depth, forest.loops[loop.parent].depth + 1);
        defined.parent_head = forest.loops[loop.parent].head;
      } else {
        EXPECT_EQ(loop.depth, 0u);
      }
      heads.push_back(loop.head);
    }
    std::map<uint32_t, DefinedLoop> expected;
    std::set<uint32_t> all;
    for (uint32_t b = 0; b < graph.blocks.size(); ++b) all.insert(b);
    defined_loops(graph, all, kNoBlock, expected);
    ASSERT_EQ(found, expected);
    // Depth first, each level by ascending head: the order of a walk over the
    // expected tree.
    std::vector<uint32_t> walk;
    std::vector<uint32_t> pending;
    for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
      if (it->second.parent_head == kNoBlock) pending.push_back(it->first);
    }
    while (!pending.empty()) {
      const uint32_t head = pending.back();
      pending.pop_back();
      walk.push_back(head);
      for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
        if (it->second.parent_head == head) pending.push_back(it->first);
      }
    }
    EXPECT_EQ(heads, walk);

    auto natural = natural_loops(graph);
    if (!natural) {
      ++irreducible;
      continue;
    }
    ++reducible;
    std::map<uint32_t, std::set<uint32_t>> found_bodies;
    for (const auto& [head, loop] : found) found_bodies[head] = loop.blocks;
    EXPECT_EQ(found_bodies, *natural);
  }
  // Both kinds of graph were met often enough to mean something.
  EXPECT_GT(reducible, 1000);
  EXPECT_GT(irreducible, 50);
}

}  // namespace
}  // namespace zemlo
