#include "cfg/loop_forest.h"

#include <algorithm>
#include <utility>

namespace zemlo {

namespace {

constexpr uint32_t kNone = ~uint32_t{0};

// The part of the graph in which cycles are looked for: the whole graph, or
// the blocks of one loop without its head.
struct Region {
  uint32_t id;
  uint32_t enclosing_loop;  // kNone at the top
  std::vector<uint32_t> blocks;
};

class LoopFinder {
 public:
  explicit LoopFinder(const BlockGraph& graph)
      : graph_(graph),
        blocks_(graph.blocks),
        region_of_(blocks_.size(), 0),
        order_(blocks_.size(), kNone),
        low_(blocks_.size(), 0),
        on_stack_(blocks_.size(), 0),
        component_mark_(blocks_.size(), kNone) {
    collect_predecessors();
  }

  LoopForest run() {
    std::vector<Region> pending;
    pending.push_back({0, kNone, {}});
    pending.back().blocks.resize(blocks_.size());
    for (uint32_t i = 0; i < blocks_.size(); ++i) pending.back().blocks[i] = i;
    uint32_t next_region = 1;
    while (!pending.empty()) {
      Region region = std::move(pending.back());
      pending.pop_back();
      for (std::vector<uint32_t>& component : cycles_in(region)) {
        uint32_t loop = add_loop(region.enclosing_loop, component);
        uint32_t head = forest_.loops[loop].head;
        region_of_[head] = kNone;
        std::erase(component, head);
        if (component.empty()) continue;
        for (uint32_t block : component) region_of_[block] = next_region;
        pending.push_back({next_region++, loop, std::move(component)});
      }
    }
    auto by_head = [this](uint32_t a, uint32_t b) {
      return forest_.loops[a].head < forest_.loops[b].head;
    };
    std::sort(forest_.outermost.begin(), forest_.outermost.end(), by_head);
    for (Loop& loop : forest_.loops) std::sort(loop.nested.begin(), loop.nested.end(), by_head);
    return std::move(forest_);
  }

 private:
  void collect_predecessors() {
    predecessor_start_.assign(blocks_.size() + 1, 0);
    for (uint32_t b = 0; b < blocks_.size(); ++b) {
      for (uint32_t slot = 0; slot < graph_.successor_count(b); ++slot) {
        const uint32_t s = graph_.successor(b, slot);
        if (s != kNone) ++predecessor_start_[s + 1];
      }
    }
    for (size_t i = 0; i < blocks_.size(); ++i) predecessor_start_[i + 1] += predecessor_start_[i];
    predecessors_.resize(predecessor_start_.back());
    std::vector<uint32_t> fill(predecessor_start_.begin(), predecessor_start_.end() - 1);
    for (uint32_t b = 0; b < blocks_.size(); ++b) {
      for (uint32_t slot = 0; slot < graph_.successor_count(b); ++slot) {
        const uint32_t s = graph_.successor(b, slot);
        if (s != kNone) predecessors_[fill[s]++] = b;
      }
    }
  }

  bool has_self_edge(uint32_t block) const {
    for (uint32_t slot = 0; slot < graph_.successor_count(block); ++slot) {
      if (graph_.successor(block, slot) == block) return true;
    }
    return false;
  }

  // The strongly connected components of the region that hold a cycle, each
  // with its blocks in ascending order (Tarjan's algorithm on an explicit
  // stack, so that long chains of blocks cannot overflow the call stack).
  std::vector<std::vector<uint32_t>> cycles_in(const Region& region) {
    std::vector<std::vector<uint32_t>> cycles;
    for (uint32_t b : region.blocks) order_[b] = kNone;
    uint32_t counter = 0;
    std::vector<std::pair<uint32_t, uint32_t>> calls;  // block, next successor slot
    std::vector<uint32_t> stack;
    auto visit = [&](uint32_t b) {
      order_[b] = low_[b] = counter++;
      stack.push_back(b);
      on_stack_[b] = 1;
      calls.push_back({b, 0});
    };
    for (uint32_t root : region.blocks) {
      if (order_[root] != kNone) continue;
      visit(root);
      while (!calls.empty()) {
        uint32_t b = calls.back().first;
        uint32_t slot = calls.back().second;
        if (slot < graph_.successor_count(b)) {
          ++calls.back().second;
          uint32_t s = graph_.successor(b, slot);
          if (s == kNone || region_of_[s] != region.id) continue;
          if (order_[s] == kNone) {
            visit(s);
          } else if (on_stack_[s]) {
            low_[b] = std::min(low_[b], order_[s]);
          }
          continue;
        }
        calls.pop_back();
        if (!calls.empty()) {
          uint32_t caller = calls.back().first;
          low_[caller] = std::min(low_[caller], low_[b]);
        }
        if (low_[b] != order_[b]) continue;
        std::vector<uint32_t> component;
        uint32_t member;
        do {
          member = stack.back();
          stack.pop_back();
          on_stack_[member] = 0;
          component.push_back(member);
        } while (member != b);
        if (component.size() > 1 || has_self_edge(b)) {
          std::sort(component.begin(), component.end());
          cycles.push_back(std::move(component));
        }
      }
    }
    return cycles;
  }

  // Records the loop formed by `component` (ascending) and returns its index.
  uint32_t add_loop(uint32_t enclosing_loop, const std::vector<uint32_t>& component) {
    uint32_t index = static_cast<uint32_t>(forest_.loops.size());
    for (uint32_t b : component) component_mark_[b] = index;
    // Blocks are in address order, so the first entry found is the lowest.
    // The function's entry block is entered from outside by definition.
    uint32_t head = component.front();
    for (uint32_t b : component) {
      bool entered_from_outside = b == 0;
      for (uint32_t p = predecessor_start_[b]; p < predecessor_start_[b + 1]; ++p) {
        if (component_mark_[predecessors_[p]] != index) entered_from_outside = true;
      }
      if (entered_from_outside) {
        head = b;
        break;
      }
    }
    forest_.loops.push_back({head, component, {}});
    if (enclosing_loop == kNone) {
      forest_.outermost.push_back(index);
    } else {
      forest_.loops[enclosing_loop].nested.push_back(index);
    }
    return index;
  }

  const BlockGraph& graph_;
  const std::vector<BasicBlock>& blocks_;
  std::vector<uint32_t> predecessor_start_;
  std::vector<uint32_t> predecessors_;
  std::vector<uint32_t> region_of_;
  std::vector<uint32_t> order_;
  std::vector<uint32_t> low_;
  std::vector<uint8_t> on_stack_;
  std::vector<uint32_t> component_mark_;
  LoopForest forest_;
};

}  // namespace

LoopForest find_loops(const BlockGraph& graph) { return LoopFinder(graph).run(); }

}  // namespace zemlo
