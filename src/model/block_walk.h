// Depth-first walk over a block tree without recursion: result files can
// chain a million blocks parent to child.
#pragma once

#include <vector>

#include "model/block.h"

namespace zemlo {

// Calls visit(block) for `root` and every block below it, a block before its
// children and the children in stored order, each with its whole subtree
// before the next child.
template <typename Visit>
void for_each_block_depth_first(const Block& root, Visit&& visit) {
  std::vector<const Block*> pending{&root};
  while (!pending.empty()) {
    const Block* block = pending.back();
    pending.pop_back();
    visit(*block);
    const auto& children = block->children();
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      pending.push_back(child->get());
    }
  }
}

}  // namespace zemlo
