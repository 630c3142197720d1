#include "compare/block_matching.h"

#include <algorithm>
#include <optional>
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

namespace {

// The loops of one group that no key paired, each side in line order.
struct Leftovers {
  std::vector<size_t> before, after;
};

void sort_by_line(std::vector<size_t>& indices, std::span<const BlockIdentity* const> ids) {
  // Loops without a line keep their sibling order, after those with one.
  std::stable_sort(indices.begin(), indices.end(), [&](size_t a, size_t b) {
    const std::optional<uint64_t>& la = ids[a]->line;
    const std::optional<uint64_t>& lb = ids[b]->line;
    return la && (!lb || *la < *lb);
  });
}

// Pairs the loops no key paired by nest position, group by group. An edit
// moves the lines of the loops below it only, so the loops left over are
// those at and after it: where one side has more, the extra ones are the
// first in line order (a loop removed, or added, above the ones that
// moved), and the last ones of the longer side pair with the shorter side.
void pair_by_position(std::span<const BlockIdentity* const> before,
                      std::span<const BlockIdentity* const> after, std::vector<size_t>& match,
                      std::vector<bool>& taken, std::vector<bool>* moved) {
  std::unordered_map<std::string_view, Leftovers> groups;
  for (size_t i = 0; i < before.size(); ++i) {
    if (!taken[i] && !before[i]->group.empty()) groups[before[i]->group].before.push_back(i);
  }
  if (groups.empty()) return;
  for (size_t j = 0; j < after.size(); ++j) {
    if (match[j] != kUnmatched || after[j]->group.empty()) continue;
    const auto found = groups.find(after[j]->group);
    if (found != groups.end()) found->second.after.push_back(j);
  }
  for (auto& [group, left] : groups) {
    if (left.after.empty()) continue;
    sort_by_line(left.before, before);
    sort_by_line(left.after, after);
    const size_t pairs = std::min(left.before.size(), left.after.size());
    const size_t skip_before = left.before.size() - pairs;
    const size_t skip_after = left.after.size() - pairs;
    for (size_t k = 0; k < pairs; ++k) {
      const size_t i = left.before[skip_before + k];
      const size_t j = left.after[skip_after + k];
      match[j] = i;
      taken[i] = true;
      if (moved) (*moved)[j] = before[i]->line && after[j]->line;
    }
  }
}

}  // namespace

std::vector<size_t> match_siblings(std::span<const BlockIdentity* const> before,
                                   std::span<const BlockIdentity* const> after,
                                   std::vector<bool>* moved) {
  std::vector<size_t> match(after.size(), kUnmatched);
  std::vector<bool> taken(before.size(), false);
  if (moved) moved->assign(after.size(), false);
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
  if (left > 0) pair_by_position(before, after, match, taken, moved);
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
      std::vector<bool> moved;
      const std::vector<size_t> match =
          match_siblings(pointers_to(from_ids), pointers_to(to_ids), &moved);
      std::vector<size_t> partner(from.size(), kUnmatched);
      for (size_t j = 0; j < to.size(); ++j) {
        if (match[j] != kUnmatched) partner[match[j]] = j;
      }
      for (size_t i = 0; i < from.size(); ++i) {
        const size_t j = partner[i];
        children.push_back({from[i].get(), j == kUnmatched ? nullptr : to[j].get(), index, depth,
                            j != kUnmatched && moved[j]});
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
