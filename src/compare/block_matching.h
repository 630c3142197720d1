// Pairs the blocks of two trees: a block is looked for only among the
// children of its parent's match (the roots match each other), by its
// identity (block_identity.h), level by level: first every child that has a
// match at the most specific level is paired, then the rest at the next
// level, and so on. Among children with the same key the first unpaired one
// in one tree takes the first unpaired one in the other, so repeated names
// pair in order. Loops left over pair by nest position within their group
// (block_identity.h). Time is linear in the number of blocks (a hash table
// per parent and level), but for the loops of one group left over on both
// sides in unequal numbers (their product, up to a bound, then in order);
// the result depends only on the two trees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "compare/block_identity.h"
#include "model/block.h"

namespace zemlo {

inline constexpr size_t kUnmatched = std::numeric_limits<size_t>::max();

// For each of `after`, the index of its match among `before`, or kUnmatched.
// No index of `before` is given twice. With `moved`, also for each of
// `after` whether it is a loop paired by nest position with one of another
// line.
std::vector<size_t> match_siblings(std::span<const BlockIdentity* const> before,
                                   std::span<const BlockIdentity* const> after,
                                   std::vector<bool>* moved = nullptr);

// One block of the union of two trees: the block of each tree (null where
// that tree has none), its parent in the list, and its depth (the roots: 0).
struct BlockPair {
  const Block* before = nullptr;
  const Block* after = nullptr;
  size_t parent = kUnmatched;  // none for the roots
  uint32_t depth = 0;
  // A loop paired by nest position: its line is not the same in both.
  bool moved = false;

  bool matched() const { return before && after; }
};

// The union of the trees under `before` and `after`, depth first: a block
// before its children, the children in `before`'s order with their matches,
// then the children only `after` has, in its order. Blocks below a block of
// one tree only are of that tree only.
std::vector<BlockPair> match_trees(const Block& before, const Block& after);

}  // namespace zemlo
