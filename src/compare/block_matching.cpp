#include "compare/block_matching.h"

#include <string_view>
#include <unordered_map>

namespace zemlo {

namespace {

// The unpaired blocks of one side with one key, in order, and the first of
// them not taken yet.
struct Candidates {
  std::vector<size_t> indices;
  size_t next = 0;
};

std::vector<BlockIdentity> identities_of(const std::vector<std::unique_ptr<Block>>& blocks) {
  std::vector<BlockIdentity> identities;
  identities.reserve(blocks.size());
  for (const auto& block : blocks) identities.push_back(block_identity(*block));
  return identities;
}

std::vector<const BlockIdentity*> pointers_to(const std::vector<BlockIdentity>& identities) {
  std::vector<const BlockIdentity*> pointers;
  pointers.reserve(identities.size());
  for (const BlockIdentity& identity : identities) pointers.push_back(&identity);
  return pointers;
}

}  // namespace

std::vector<size_t> match_siblings(std::span<const BlockIdentity* const> before,
                                   std::span<const BlockIdentity* const> after) {
  std::vector<size_t> match(after.size(), kUnmatched);
  std::vector<bool> taken(before.size(), false);
  size_t left = std::min(before.size(), after.size());
  std::unordered_map<std::string_view, Candidates> by_key;
  for (size_t level = 0; level < kIdentityLevels && left > 0; ++level) {
    by_key.clear();
    for (size_t i = 0; i < before.size(); ++i) {
      const std::string& key = before[i]->keys[level];
      if (!taken[i] && !key.empty()) by_key[key].indices.push_back(i);
    }
    if (by_key.empty()) continue;
    for (size_t j = 0; j < after.size() && left > 0; ++j) {
      const std::string& key = after[j]->keys[level];
      if (match[j] != kUnmatched || key.empty()) continue;
      const auto found = by_key.find(key);
      if (found == by_key.end()) continue;
      Candidates& candidates = found->second;
      if (candidates.next == candidates.indices.size()) continue;
      const size_t i = candidates.indices[candidates.next++];
      match[j] = i;
      taken[i] = true;
      --left;
    }
  }
  return match;
}

std::vector<BlockPair> match_trees(const Block& before, const Block& after) {
  std::vector<BlockPair> pairs;
  // Blocks still to visit; the last is visited next. Trees can be a million
  // levels deep, so no recursion.
  std::vector<BlockPair> pending{{&before, &after, kUnmatched, 0}};
  std::vector<BlockPair> children;
  while (!pending.empty()) {
    const BlockPair pair = pending.back();
    pending.pop_back();
    const size_t index = pairs.size();
    pairs.push_back(pair);
    children.clear();
    const uint32_t depth = pair.depth + 1;
    if (pair.matched()) {
      const auto& from = pair.before->children();
      const auto& to = pair.after->children();
      const std::vector<BlockIdentity> from_ids = identities_of(from);
      const std::vector<BlockIdentity> to_ids = identities_of(to);
      const std::vector<size_t> match = match_siblings(pointers_to(from_ids), pointers_to(to_ids));
      std::vector<const Block*> partner(from.size(), nullptr);
      for (size_t j = 0; j < to.size(); ++j) {
        if (match[j] != kUnmatched) partner[match[j]] = to[j].get();
      }
      for (size_t i = 0; i < from.size(); ++i) {
        children.push_back({from[i].get(), partner[i], index, depth});
      }
      for (size_t j = 0; j < to.size(); ++j) {
        if (match[j] == kUnmatched) children.push_back({nullptr, to[j].get(), index, depth});
      }
    } else if (pair.before) {
      for (const auto& child : pair.before->children()) {
        children.push_back({child.get(), nullptr, index, depth});
      }
    } else {
      for (const auto& child : pair.after->children()) {
        children.push_back({nullptr, child.get(), index, depth});
      }
    }
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return pairs;
}

}  // namespace zemlo
