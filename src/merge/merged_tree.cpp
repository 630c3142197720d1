/*
 * Builds the union of the input trees, one input at a time. MergedTree::add first translates the
 * input's module numbers and object ids, then walks the input beside the merged tree: add_subtree
 * pairs siblings or makes new blocks, and add_block adds one block's own figures and counters to
 * its partner. The translation must come first, because add_block reads object_ids_, which belongs
 * to the current input only. Modules, frames, objects and the saturation flags are shared by the
 * whole tree and carry over from input to input.
 */
#include "merge/merged_tree.h"

#include <algorithm>
#include <bit>

#include "compare/block_matching.h"
#include "merge/saturating.h"
#include "model/text_forms.h"

namespace zemlo {

namespace {

// Loops paired by nest position named on standard error, at most.
constexpr uint64_t kMovedExamples = 20;

// The merged map of `addr_size` of `block`, made when it has none.
MergedMap& map_of(MergedBlock& block, uint32_t addr_size) {
  // The search also gives the place to insert, which keeps the maps sorted by address size. The
  // returned reference holds only until the next insertion into the same block's maps.
  auto at =
      std::lower_bound(block.maps.begin(), block.maps.end(), addr_size,
                       [](const MergedMap& map, uint32_t size) { return map.addr_size < size; });
  if (at == block.maps.end() || at->addr_size != addr_size) {
    at = block.maps.insert(at, MergedMap{addr_size, 0, nullptr});
    // A block that already has a side must have a table in each map, so a late map gets one of the
    // same width.
    if (block.side > 0) at->table = std::make_unique<HitTable>(block.side);
  }
  return *at;
}

// Gives every map of `block` rows of at least `side` units.
void widen_block(MergedBlock& block, uint32_t side) {
  // Sides only grow; a narrower input is added into the wider tables as they are.
  if (side <= block.side) return;
  block.side = side;
  for (MergedMap& map : block.maps) {
    if (map.table) {
      map.table->widen_to(side);
    } else {
      map.table = std::make_unique<HitTable>(side);
    }
  }
}

}  // namespace

MergedBlock::~MergedBlock() {
  // Each block's children are moved to this heap list before the block is freed, so the destructor
  // run for it finds none and returns at once. Without that, a deep chain would nest one
  // destructor call per level and could exhaust the stack.
  std::vector<std::unique_ptr<MergedBlock>> pending = std::move(children);
  while (!pending.empty()) {
    std::unique_ptr<MergedBlock> block = std::move(pending.back());
    pending.pop_back();
    for (auto& child : block->children) pending.push_back(std::move(child));
    block->children.clear();
  }
}

MergedTree::MergedTree() : root_(std::make_unique<MergedBlock>()) { root_->name = "root"; }

std::map<uint64_t, uint64_t> MergedTree::map_modules(const RunRecords& records) {
  std::map<uint64_t, uint64_t> numbers;
  for (const auto& [number, path] : records.modules) {
    // Modules are matched by path. If one input calls a path 3 and the next calls it 1, both map
    // to the number given when the path was first seen; a new path gets the list's size plus one.
    auto [at, added] = module_numbers_.try_emplace(path, modules_.size() + 1);
    if (added) modules_.push_back(path);
    numbers[number] = at->second;
  }
  return numbers;
}

void MergedTree::add_block(MergedBlock& into, const Block& block, const ResultFile& file,
                           const std::map<uint64_t, uint64_t>& modules, InputOutcome& outcome) {
  // The root is every input's; it is of the first input's kind.
  if (into.inputs++ == 0 && &into == root_.get()) into.type = block.type();
  into.instances = saturating_add(into.instances, block.instances(), saturated_.counts);
  into.instructions = saturating_add(into.instructions, block.instructions(), saturated_.counts);
  into.figures.add(block.figures());
  // object_ids_ must be the map of the input this block comes from; add sets it before the first
  // call.
  if (block.objects()) add_block_objects(into.objects, *block.objects(), object_ids_);
  saturated_.figures = saturated_.figures || into.figures.saturated();
  if (into.place.empty() && block.place()) {
    for (const RecordField& field : block.place()->fields) {
      // The input's block id means nothing in the merged file; about_block writes the new id in
      // front of these fields.
      if (field.name != "block") into.place.push_back(field);
    }
  }
  if (into.callstack.empty() && !block.callstack().empty()) {
    for (const CallstackEntry& entry : block.callstack()) {
      // 0 is no module; a number no zmod record names becomes none too.
      const auto number = modules.find(entry.value32);
      const bool known = entry.value32 == 0 || number != modules.end();
      const uint32_t module =
          known && entry.value32 != 0 ? static_cast<uint32_t>(number->second) : 0;
      into.callstack.push_back({entry.value64, module});
      // Looked up with the input's own module number but stored under the merged one, since the
      // two numberings differ. Symbols of an unknown module are skipped, as module 0 would mix
      // frames of unrelated modules under one key.
      const auto frame = file.records().frames.find({entry.value32, entry.value64});
      if (frame == file.records().frames.end() || !known) continue;
      auto [at, added] = frames_.try_emplace({module, entry.value64});
      if (!added) continue;
      for (const RecordField& field : frame->second.fields) {
        at->second.push_back(field.name == "module" ? RecordField{"module", std::to_string(module)}
                                                    : field);
      }
    }
  }
  if (block.maps().empty()) return;
  file.with_maps(block, [&](std::span<const MapCounters* const> counters) {
    for (size_t i = 0; i < counters.size(); ++i) {
      const MapCounters* map = counters[i];
      // A null entry means the counters of this map could not be read; the figures added above
      // stay in the block.
      if (!map) {
        outcome.counters_read = false;
        continue;
      }
      if (!laid_out_by_address(*map)) {
        ++outcome.maps_left_out;
        continue;
      }
      // Counters and stored maps run in parallel, so the same index gives the address size.
      const HitMap& stored = *block.maps()[i];
      MergedMap& merged = map_of(into, stored.addr_size());
      merged.scale_shift = std::max(merged.scale_shift, stored.scale_shift());
      // Sides are rounded up to a power of two: 5 becomes 8, and 8 stays 8. All maps of the block
      // are widened together, and as none is inserted, `merged` remains valid.
      if (map->side >= 2) widen_block(into, std::bit_ceil(map->side));
      // No table means that no map of this block has yet had a side of 2 or more, so there are no
      // cells to add.
      if (merged.table) {
        merged.table->add_map(*map);
        saturated_.cells = saturated_.cells || merged.table->saturated();
      }
    }
  });
}

uint64_t MergedTree::add_subtree(MergedBlock& into, const Block& block, const ResultFile& file,
                                 const std::map<uint64_t, uint64_t>& modules,
                                 InputOutcome& outcome) {
  uint64_t matched = 0;
  // Pairs still to be added, kept on the heap because of the depth of the trees. Each source is
  // added into its target before its children are paired.
  std::vector<std::pair<MergedBlock*, const Block*>> pending{{&into, &block}};
  std::vector<BlockIdentity> identities;
  std::vector<const BlockIdentity*> merged_ids;
  std::vector<const BlockIdentity*> input_ids;
  std::vector<bool> moved;
  while (!pending.empty()) {
    const auto [target, source] = pending.back();
    pending.pop_back();
    add_block(*target, *source, file, modules, outcome);
    const auto& children = source->children();
    if (children.empty()) continue;
    identities.clear();
    for (const auto& child : children) identities.push_back(block_identity(*child));
    merged_ids.clear();
    for (const auto& child : target->children) merged_ids.push_back(&child->identity);
    input_ids.clear();
    // Pointers are taken only after `identities` is filled, since growing the vector would move
    // its elements.
    for (const BlockIdentity& identity : identities) input_ids.push_back(&identity);
    // Matching sees the merged children as they were before this input. Children made below are
    // appended, so the indexes in `match` stay right and two siblings of one input are not merged
    // through a block just made.
    const std::vector<size_t> match = match_siblings(merged_ids, input_ids, &moved);
    for (size_t j = 0; j < children.size(); ++j) {
      MergedBlock* child;
      if (match[j] != kUnmatched) {
        child = target->children[match[j]].get();
        ++matched;
        // The counter rises for each moved loop, while names are kept for the first 20 only.
        if (moved[j] && outcome.moved_loops++ < kMovedExamples) {
          outcome.moved_examples.push_back(std::string(display_name(children[j]->name())) + " -> " +
                                           std::string(display_name(child->name)));
        }
      } else {
        auto made = std::make_unique<MergedBlock>();
        // The identity can be moved out because matching is done and this entry is not read again.
        made->identity = std::move(identities[j]);
        made->type = children[j]->type();
        made->name = children[j]->name();
        child = made.get();
        target->children.push_back(std::move(made));
      }
      pending.push_back({child, children[j].get()});
    }
  }
  return matched;
}

InputOutcome MergedTree::add(const ResultFile& file, const std::string* subtree_name) {
  InputOutcome outcome;
  const std::map<uint64_t, uint64_t> modules = map_modules(file.records());
  object_ids_ = objects_.add_input(file.records(), modules, frames_);
  if (subtree_name) {
    // The root sums up the inputs in this mode too; the same figures go once more into the new
    // child, which stands for this input alone.
    add_block(*root_, file.root(), file, modules, outcome);
    auto subtree = std::make_unique<MergedBlock>();
    subtree->type = Task;
    subtree->name = "t " + *subtree_name;
    subtree->identity = block_identity(subtree->type, subtree->name, nullptr);
    // Taken before the pointer is moved away; the block itself stays where it is on the heap.
    MergedBlock& top = *subtree;
    root_->children.push_back(std::move(subtree));
    add_subtree(top, file.root(), file, modules, outcome);
    return outcome;
  }
  const bool had_children = !root_->children.empty();
  const uint64_t matched = add_subtree(*root_, file.root(), file, modules, outcome);
  // `had_children` is read before the input is added, so the first input, which has nothing to
  // match, is not reported. An input with only a root is not reported either.
  outcome.nothing_in_common = had_children && !file.root().children().empty() && matched == 0;
  return outcome;
}

}  // namespace zemlo
