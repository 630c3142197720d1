#include "model/block.h"

namespace zemlo {

Block::~Block() {
  // Children are detached into a work list before they die, so no destructor
  // ever runs with grandchildren still attached: the depth of the call stack
  // stays constant however deep the tree is.
  std::vector<std::unique_ptr<Block>> pending = std::move(children_);
  while (!pending.empty()) {
    std::unique_ptr<Block> block = std::move(pending.back());
    pending.pop_back();
    for (auto& child : block->children_) pending.push_back(std::move(child));
    block->children_.clear();
  }
}

HitMap& Block::add_map(std::unique_ptr<HitMap> map) {
  maps_.push_back(std::move(map));
  return *maps_.back();
}

Block& Block::add_child(std::unique_ptr<Block> child) {
  children_.push_back(std::move(child));
  return *children_.back();
}

}  // namespace zemlo
