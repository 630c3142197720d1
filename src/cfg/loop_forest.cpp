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

// A loop as found, before the forest is put in depth-first order.
struct FoundLoop {
  uint32_t head;
  uint32_t parent;
};

// Finds the loops in two ways that give the same forest. A cycle entered at
// one block only, and holding no cycle entered at several, is a natural loop
// with its natural loops nested in it: they are found all at once from one
// depth-first walk, joining blocks into their loops with a union-find
// (Havlak's and Tarjan's way), in time that grows with the cycle. Any other
// cycle is made a loop headed by its lowest entry, and the cycles left once
// that head is taken away are looked for again, which costs the size of the
// cycle once per level of nesting.
class LoopFinder {
 public:
  explicit LoopFinder(const BlockGraph& graph)
      : graph_(graph),
        size_(static_cast<uint32_t>(graph.blocks.size())),
        region_of_(size_, 0),
        order_(size_, kNone),
        low_(size_, 0),
        on_stack_(size_, 0),
        component_of_(size_, kNone),
        preorder_(size_, 0),
        last_descendant_(size_, 0),
        representative_(size_, 0),
        header_of_(size_, kNone),
        collected_by_(size_, kNone),
        loop_of_(size_, kNone),
        innermost_(size_, kNone) {
    collect_predecessors();
  }

  LoopForest run() {
    std::vector<Region> pending;
    pending.push_back({0, kNone, {}});
    pending.back().blocks.resize(size_);
    for (uint32_t i = 0; i < size_; ++i) pending.back().blocks[i] = i;
    uint32_t next_region = 1;
    while (!pending.empty()) {
      Region region = std::move(pending.back());
      pending.pop_back();
      for (std::vector<uint32_t>& component : cycles_in(region)) {
        const uint32_t head = mark_component(component);
        if (single_entry_ && add_natural_loops(component, head, region.enclosing_loop)) continue;
        const uint32_t loop = add_loop(head, region.enclosing_loop);
        for (uint32_t block : component) innermost_[block] = loop;
        region_of_[head] = kNone;
        std::erase(component, head);
        if (component.empty()) continue;
        for (uint32_t block : component) region_of_[block] = next_region;
        pending.push_back({next_region++, loop, std::move(component)});
      }
    }
    return depth_first_forest();
  }

 private:
  uint32_t successor_count(uint32_t block) const { return graph_.successor_count(block); }
  uint32_t successor(uint32_t block, uint32_t slot) const { return graph_.successor(block, slot); }

  void collect_predecessors() {
    predecessor_start_.assign(size_ + 1, 0);
    for (uint32_t b = 0; b < size_; ++b) {
      for (uint32_t slot = 0; slot < successor_count(b); ++slot) {
        const uint32_t s = successor(b, slot);
        if (s != kNone) ++predecessor_start_[s + 1];
      }
    }
    for (size_t i = 0; i < size_; ++i) predecessor_start_[i + 1] += predecessor_start_[i];
    predecessors_.resize(predecessor_start_.back());
    std::vector<uint32_t> fill(predecessor_start_.begin(), predecessor_start_.end() - 1);
    for (uint32_t b = 0; b < size_; ++b) {
      for (uint32_t slot = 0; slot < successor_count(b); ++slot) {
        const uint32_t s = successor(b, slot);
        if (s != kNone) predecessors_[fill[s]++] = b;
      }
    }
  }

  bool has_self_edge(uint32_t block) const {
    for (uint32_t slot = 0; slot < successor_count(block); ++slot) {
      if (successor(block, slot) == block) return true;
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
        if (slot < successor_count(b)) {
          ++calls.back().second;
          uint32_t s = successor(b, slot);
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

  // Marks the blocks of `component` (ascending) as one component and returns
  // its head: the lowest block entered from outside it. Blocks are in address
  // order, so the first entry found is the lowest. The function's entry block
  // is entered from outside by definition. Notes whether that is the only
  // entry.
  uint32_t mark_component(const std::vector<uint32_t>& component) {
    const uint32_t id = components_++;
    for (uint32_t b : component) component_of_[b] = id;
    uint32_t head = kNone;
    uint32_t entries = 0;
    for (uint32_t b : component) {
      bool entered_from_outside = b == 0;
      for (uint32_t p = predecessor_start_[b]; p < predecessor_start_[b + 1]; ++p) {
        if (component_of_[predecessors_[p]] != id) entered_from_outside = true;
      }
      if (!entered_from_outside) continue;
      if (head == kNone) head = b;
      ++entries;
    }
    single_entry_ = entries == 1;
    return head;
  }

  bool is_ancestor(uint32_t ancestor, uint32_t block) const {
    return preorder_[ancestor] <= preorder_[block] &&
           preorder_[block] <= last_descendant_[ancestor];
  }

  uint32_t find(uint32_t block) {
    uint32_t root = block;
    while (representative_[root] != root) root = representative_[root];
    while (representative_[block] != root) block = std::exchange(representative_[block], root);
    return root;
  }

  // Numbers the blocks of the component in depth-first preorder from `head`,
  // following edges inside it only, and notes each block's last descendant;
  // returns the blocks in that order.
  std::vector<uint32_t> depth_first_order(const std::vector<uint32_t>& component, uint32_t head) {
    const uint32_t id = component_of_[head];
    std::vector<uint32_t> order;
    std::vector<std::pair<uint32_t, uint32_t>> calls;  // block, next successor slot
    auto visit = [&](uint32_t b) {
      preorder_[b] = static_cast<uint32_t>(order.size());
      order.push_back(b);
      calls.push_back({b, 0});
    };
    for (uint32_t b : component) preorder_[b] = kNone;
    visit(head);
    while (!calls.empty()) {
      auto& [b, slot] = calls.back();
      if (slot < successor_count(b)) {
        const uint32_t s = successor(b, slot++);
        if (s != kNone && component_of_[s] == id && preorder_[s] == kNone) visit(s);
        continue;
      }
      last_descendant_[b] = static_cast<uint32_t>(order.size()) - 1;
      calls.pop_back();
    }
    return order;
  }

  // Finds the natural loops of a component entered at `head` only, as long
  // as it is reducible from there; false (having added nothing) when a cycle
  // inside can be entered at more than one block.
  bool add_natural_loops(const std::vector<uint32_t>& component, uint32_t head,
                         uint32_t enclosing_loop) {
    const uint32_t id = component_of_[head];
    const std::vector<uint32_t> order = depth_first_order(component, head);
    for (uint32_t b : component) {
      representative_[b] = b;
      header_of_[b] = kNone;
      collected_by_[b] = kNone;
      loop_of_[b] = kNone;
    }
    // Innermost headers first: each header gathers the blocks that reach one
    // of its back edges without passing it, each block represented by the
    // header of the largest loop it has already been gathered into.
    std::vector<uint32_t> body;
    std::vector<uint8_t> is_header(order.size(), 0);
    for (uint32_t i = static_cast<uint32_t>(order.size()); i-- > 0;) {
      const uint32_t w = order[i];
      body.clear();
      bool self_edge = false;
      for (uint32_t p = predecessor_start_[w]; p < predecessor_start_[w + 1]; ++p) {
        const uint32_t v = predecessors_[p];
        if (component_of_[v] != id || !is_ancestor(w, v)) continue;
        if (v == w) {
          self_edge = true;
          continue;
        }
        const uint32_t x = find(v);
        if (collected_by_[x] != w) {
          collected_by_[x] = w;
          body.push_back(x);
        }
      }
      for (size_t k = 0; k < body.size(); ++k) {
        const uint32_t x = body[k];
        for (uint32_t p = predecessor_start_[x]; p < predecessor_start_[x + 1]; ++p) {
          const uint32_t y = predecessors_[p];
          // Back edges into x belong to x's own loop, already gathered.
          if (component_of_[y] != id || is_ancestor(x, y)) continue;
          const uint32_t z = find(y);
          // Reached from outside w's subtree: w does not dominate the cycle.
          if (!is_ancestor(w, z)) return false;
          if (z != w && collected_by_[z] != w) {
            collected_by_[z] = w;
            body.push_back(z);
          }
        }
      }
      if (body.empty() && !self_edge) continue;
      is_header[i] = 1;
      for (uint32_t x : body) {
        header_of_[x] = w;
        representative_[x] = w;
      }
    }
    // Headers in preorder, so that each loop's parent comes before it.
    for (uint32_t i = 0; i < order.size(); ++i) {
      if (!is_header[i]) continue;
      const uint32_t w = order[i];
      loop_of_[w] = add_loop(w, w == head ? enclosing_loop : loop_of_[header_of_[w]]);
    }
    for (uint32_t b : component) {
      innermost_[b] = loop_of_[b] != kNone ? loop_of_[b] : loop_of_[header_of_[b]];
    }
    return true;
  }

  uint32_t add_loop(uint32_t head, uint32_t parent) {
    found_.push_back({head, parent});
    return static_cast<uint32_t>(found_.size() - 1);
  }

  // Numbers the loops depth first, each loop's children in ascending order of
  // their heads.
  LoopForest depth_first_forest() {
    const uint32_t count = static_cast<uint32_t>(found_.size());
    // Children lists, roots under `count`, each list by ascending head.
    std::vector<uint32_t> child_start(count + 2, 0);
    for (const FoundLoop& loop : found_) {
      ++child_start[(loop.parent == kNone ? count : loop.parent) + 1];
    }
    for (uint32_t i = 0; i <= count; ++i) child_start[i + 1] += child_start[i];
    std::vector<uint32_t> children(count);
    std::vector<uint32_t> fill(child_start.begin(), child_start.end() - 1);
    for (uint32_t i = 0; i < count; ++i) {
      children[fill[found_[i].parent == kNone ? count : found_[i].parent]++] = i;
    }
    for (uint32_t i = 0; i <= count; ++i) {
      std::sort(children.begin() + child_start[i], children.begin() + child_start[i + 1],
                [this](uint32_t a, uint32_t b) { return found_[a].head < found_[b].head; });
    }

    LoopForest forest;
    forest.loops.resize(count);
    std::vector<uint32_t> number(count, kNone);
    uint32_t next = 0;
    // Each entry: a loop (or `count` for the top) and its next child.
    std::vector<std::pair<uint32_t, uint32_t>> stack{{count, child_start[count]}};
    while (!stack.empty()) {
      auto& [parent, child] = stack.back();
      if (child == child_start[parent + 1]) {
        if (parent != count) forest.loops[number[parent]].end = next;
        stack.pop_back();
        continue;
      }
      const uint32_t loop = children[child++];
      const uint32_t n = next++;
      number[loop] = n;
      Loop& placed = forest.loops[n];
      placed.head = found_[loop].head;
      placed.parent = parent == count ? kNoLoop : number[parent];
      placed.depth = parent == count ? 0 : forest.loops[number[parent]].depth + 1;
      stack.push_back({loop, child_start[loop]});
    }
    forest.innermost.resize(size_);
    for (uint32_t b = 0; b < size_; ++b) {
      forest.innermost[b] = innermost_[b] == kNone ? kNoLoop : number[innermost_[b]];
    }
    return forest;
  }

  const BlockGraph& graph_;
  uint32_t size_;
  std::vector<uint32_t> predecessor_start_;
  std::vector<uint32_t> predecessors_;
  // Tarjan's walk over regions.
  std::vector<uint32_t> region_of_;
  std::vector<uint32_t> order_;
  std::vector<uint32_t> low_;
  std::vector<uint8_t> on_stack_;
  // The component being looked at.
  std::vector<uint32_t> component_of_;
  uint32_t components_ = 0;
  bool single_entry_ = false;
  // The natural loops of one component.
  std::vector<uint32_t> preorder_;
  std::vector<uint32_t> last_descendant_;
  std::vector<uint32_t> representative_;
  std::vector<uint32_t> header_of_;
  std::vector<uint32_t> collected_by_;
  std::vector<uint32_t> loop_of_;
  // What was found.
  std::vector<FoundLoop> found_;
  std::vector<uint32_t> innermost_;
};

}  // namespace

LoopForest find_loops(const BlockGraph& graph) { return LoopFinder(graph).run(); }

}  // namespace zemlo
