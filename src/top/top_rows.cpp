/*
 * Sums the map hits of every block in one depth-first walk, ranks the blocks below the root by
 * that sum with a partial sort, and turns the leading ones into rows. The root's accesses and
 * instructions are worked out first, because every share, the root row's included, is divided by
 * them. The table keeps pointers into the block tree and sometimes to the records, so both must
 * outlive it.
 */
#include "top/top_rows.h"

#include <algorithm>

#include "model/block_walk.h"

namespace zemlo {

namespace {

constexpr uint64_t kLineBytes = 64;

// A zero whole gives an empty result instead of a division by zero, so a run without accesses has
// rows without access shares. The part becomes a double before it is multiplied, so a large count
// cannot wrap; 1 of 8 gives 12.5.
std::optional<double> percent(uint64_t part, uint64_t whole) {
  if (whole == 0) return std::nullopt;
  return 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

std::optional<double> ratio(uint64_t part, uint64_t whole) {
  if (whole == 0) return std::nullopt;
  return static_cast<double>(part) / static_cast<double>(whole);
}

// `total` minus what `part_of` gives for each child of `block`; nothing when
// the children together hold more than the block, which inclusive counts
// never do.
template <typename PartOf>
std::optional<uint64_t> own(const Block& block, uint64_t total, PartOf&& part_of) {
  uint64_t children = 0;
  for (const auto& child : block.children()) {
    // A wrapped sum could pass the comparison below and give a false difference, so overflow gives
    // nothing too. A total of 100 with children of 30 and 50 leaves 20.
    if (__builtin_add_overflow(children, part_of(*child), &children)) return std::nullopt;
  }
  if (children > total) return std::nullopt;
  return total - children;
}

TopRow make_row(const Block& block, uint64_t rank, uint64_t run_accesses, uint64_t run_instructions,
                bool inclusive) {
  TopRow row;
  row.block = &block;
  row.rank = rank;
  row.accesses = block_accesses(block);
  row.access_share = percent(row.accesses, run_accesses);
  row.instruction_share = percent(block.instructions(), run_instructions);
  // Where counts are not inclusive the own figures stay empty, since taking the children off would
  // subtract hits the block never contained.
  if (inclusive) {
    row.own_accesses = own(block, row.accesses, block_accesses);
    if (row.own_accesses) row.own_access_share = percent(*row.own_accesses, run_accesses);
    row.own_instructions =
        own(block, block.instructions(), [](const Block& child) { return child.instructions(); });
    if (row.own_instructions)
      row.own_instruction_share = percent(*row.own_instructions, run_instructions);
  }
  row.accesses_per_instance = ratio(row.accesses, block.instances());
  row.instructions_per_instance = ratio(block.instructions(), block.instances());
  if (const BlockFigures* figures = block.figures(); figures && figures->lines) {
    const uint64_t lines = *figures->lines;
    // A line count whose product would wrap leaves the working set empty, while the accesses per
    // line are still given. Three lines make 192 bytes.
    if (lines <= UINT64_MAX / kLineBytes) row.working_set_bytes = lines * kLineBytes;
    row.accesses_per_line = ratio(row.accesses, lines);
  }
  return row;
}

}  // namespace

uint64_t block_accesses(const Block& block) {
  uint64_t accesses = 0;
  for (const auto& map : block.maps()) accesses += map->hits();
  return accesses;
}

TopTable top_table(const Block& root, const RunRecords& records, size_t count) {
  TopTable table;
  table.inclusive = records.run && records.run->inclusive == true;
  if (!records.objects.empty()) table.objects = &records;
  const uint64_t run_accesses = block_accesses(root);
  const uint64_t run_instructions = root.instructions();
  table.run = make_row(root, 0, run_accesses, run_instructions, table.inclusive);

  struct Candidate {
    uint64_t accesses;
    size_t order;  // depth first
    const Block* block;
  };
  std::vector<Candidate> candidates;
  for_each_block_depth_first(root, [&](const Block& block) {
    if (&block == &root) return;
    // The size is read before the push, so the first block below the root gets order 0 and the
    // next one 1.
    candidates.push_back({block_accesses(block), candidates.size(), &block});
  });
  table.blocks = candidates.size();
  // Without this limit a count above the number of blocks would put the middle iterator of the
  // sort past the end.
  const size_t shown = std::min(count, candidates.size());
  // The sort is not stable, so the order field settles ties. Blocks with 5, 9 and 5 accesses and a
  // count of 2 give the second block, then the first.
  std::partial_sort(candidates.begin(), candidates.begin() + shown, candidates.end(),
                    [](const Candidate& a, const Candidate& b) {
                      return a.accesses != b.accesses ? a.accesses > b.accesses : a.order < b.order;
                    });
  for (size_t index = 0; index < shown; ++index) {
    table.rows.push_back(make_row(*candidates[index].block, index + 1, run_accesses,
                                  run_instructions, table.inclusive));
  }
  return table;
}

}  // namespace zemlo
