/*
 * Turns two block trees into one list of paired blocks with counts, and a pair into a list of
 * measures holding a before and an after value. The pairing itself is done by match_trees; the
 * code here reads the paired blocks and changes neither tree. A measure's value is absent, not
 * zero, when its block is missing, and the change and percentage functions give no result unless
 * both values are there. Sums of hits stop at the largest 64-bit value instead of wrapping.
 */
#include "compare/comparison.h"

#include <algorithm>
#include <map>

namespace zemlo {

namespace {

// Unsigned addition wraps on overflow, and the wrapped sum is then smaller than either operand:
// UINT64_MAX + 1 gives 0, which is below a, so the result is UINT64_MAX.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

// The hits of `block`'s maps by address size.
std::map<uint32_t, uint64_t> accesses_by_width(const Block& block) {
  std::map<uint32_t, uint64_t> widths;
  for (const auto& map : block.maps()) {
    // A width seen for the first time starts at 0, and several maps of one width add up in the
    // same entry.
    uint64_t& hits = widths[map->addr_size()];
    hits = saturating_add(hits, map->hits());
  }
  return widths;
}

using FigureField = std::optional<uint64_t> BlockFigures::*;

struct FigureMeasure {
  MeasureKind kind;
  FigureField field;
  const char* name;
  const char* label;
};

// The block figures diff compares, in the order it shows them.
constexpr FigureMeasure kFigureMeasures[] = {
    {MeasureKind::Loads, &BlockFigures::loads, "loads", "reads"},
    {MeasureKind::LoadBytes, &BlockFigures::load_bytes, "load-bytes", "read bytes"},
    {MeasureKind::Stores, &BlockFigures::stores, "stores", "writes"},
    {MeasureKind::StoreBytes, &BlockFigures::store_bytes, "store-bytes", "written bytes"},
    {MeasureKind::Lines, &BlockFigures::lines, "lines", "lines (working set)"},
    {MeasureKind::StrideUnit, &BlockFigures::stride_unit, "stride-unit", "unit stride"},
    {MeasureKind::StrideConstant, &BlockFigures::stride_constant, "stride-constant",
     "constant stride"},
    {MeasureKind::StrideIrregular, &BlockFigures::stride_irregular, "stride-irregular",
     "irregular stride"},
    {MeasureKind::StrideNone, &BlockFigures::stride_none, "stride-none", "no stride"},
};

// Null for a kind that has no row in the table. measure_text dereferences the result, so a new
// kind needs either a row there or a case of its own in that switch.
const FigureMeasure* figure_measure(MeasureKind kind) {
  for (const FigureMeasure& measure : kFigureMeasures) {
    if (measure.kind == kind) return &measure;
  }
  return nullptr;
}

// Absent when there is no block, when the block carries no figures, or when this one figure is not
// set.
std::optional<uint64_t> figure_of(const Block* block, FigureField field) {
  if (!block || !block->figures()) return std::nullopt;
  return block->figures()->*field;
}

}  // namespace

namespace {

// A measure's name for scripts (CSV, JSON) or its label in the aligned text.
std::string measure_text(const Measure& measure, bool label) {
  switch (measure.kind) {
    case MeasureKind::Instances:
      return "instances";
    case MeasureKind::Instructions:
      return "instructions";
    case MeasureKind::Accesses:
      return "accesses";
    case MeasureKind::AccessesOfWidth: {
      const std::string width = std::to_string(measure.addr_size);
      // For width 8 the label is "  8-byte", indented by two spaces, and the script name is
      // "accesses-8".
      return label ? "  " + width + "-byte" : "accesses-" + width;
    }
    default:
      return label ? figure_measure(measure.kind)->label : figure_measure(measure.kind)->name;
  }
}

}  // namespace

std::string measure_name(const Measure& measure) { return measure_text(measure, false); }

std::string measure_label(const Measure& measure) { return measure_text(measure, true); }

// Sign and size are kept apart because the difference of two 64-bit counts may not fit a signed
// 64-bit number. Going from 10 to 7 gives {true, 3}; equal values give {false, 0}.
std::optional<Change> change_of(const Measure& measure) {
  if (!measure.in_both()) return std::nullopt;
  const uint64_t before = *measure.before;
  const uint64_t after = *measure.after;
  return after >= before ? Change{false, after - before} : Change{true, before - after};
}

std::optional<double> percent_change(const Measure& measure) {
  // A percentage of zero has no value, so growth from 0 gives none here, while grew_by_more_than
  // counts it as growth. From 200 to 150 the result is -25.
  if (!measure.in_both() || *measure.before == 0) return std::nullopt;
  const std::optional<Change> change = change_of(measure);
  const double size = static_cast<double>(change->size) / static_cast<double>(*measure.before);
  return (change->negative ? -100.0 : 100.0) * size;
}

bool grew_by_more_than(const Measure& measure, double percent) {
  if (!measure.in_both() || *measure.after <= *measure.before) return false;
  // Growth from nothing exceeds whatever percentage is asked for.
  if (*measure.before == 0) return true;
  // In long double, so that counts near 2^64 keep their digits.
  const long double before = *measure.before;
  const long double after = *measure.after;
  // Multiplied out, so nothing is divided, and the limit itself does not count: with 5 percent and
  // 200 before, 210 gives 1000 > 1000, which is false, and 211 gives 1100 > 1000, which is true.
  return (after - before) * 100.0L > before * static_cast<long double>(percent);
}

uint64_t accesses_of(const Block& block) {
  uint64_t total = 0;
  for (const auto& map : block.maps()) total = saturating_add(total, map->hits());
  return total;
}

// The order is fixed: instances, instructions, accesses, then one entry per address width in
// ascending order, then the figures in table order. The number of entries varies from pair to pair
// with the widths in use.
std::vector<Measure> measures_of(const BlockPair& pair) {
  auto value = [](const Block* block, auto get) -> std::optional<uint64_t> {
    if (!block) return std::nullopt;
    return get(*block);
  };
  std::vector<Measure> measures;
  measures.push_back({MeasureKind::Instances, 0,
                      value(pair.before, [](const Block& b) { return b.instances(); }),
                      value(pair.after, [](const Block& b) { return b.instances(); })});
  measures.push_back({MeasureKind::Instructions, 0,
                      value(pair.before, [](const Block& b) { return b.instructions(); }),
                      value(pair.after, [](const Block& b) { return b.instructions(); })});
  measures.push_back(
      {MeasureKind::Accesses, 0, value(pair.before, accesses_of), value(pair.after, accesses_of)});
  // A block without a map of a width the other one has made no such access.
  const std::map<uint32_t, uint64_t> before_widths =
      pair.before ? accesses_by_width(*pair.before) : std::map<uint32_t, uint64_t>();
  const std::map<uint32_t, uint64_t> after_widths =
      pair.after ? accesses_by_width(*pair.after) : std::map<uint32_t, uint64_t>();
  // The union of both sides' widths. Only its keys are read, since insert keeps the before side's
  // hits where both have a width. With {4: 10} before and {4: 12, 8: 3} after, the rows are 10 and
  // 12 for width 4, and 0 and 3 for width 8.
  std::map<uint32_t, uint64_t> widths = before_widths;
  widths.insert(after_widths.begin(), after_widths.end());
  auto hits_of = [](const Block* block, const std::map<uint32_t, uint64_t>& hits,
                    uint32_t width) -> std::optional<uint64_t> {
    if (!block) return std::nullopt;
    const auto found = hits.find(width);
    return found == hits.end() ? 0 : found->second;
  };
  for (const auto& entry : widths) {
    const uint32_t width = entry.first;
    measures.push_back({MeasureKind::AccessesOfWidth, width,
                        hits_of(pair.before, before_widths, width),
                        hits_of(pair.after, after_widths, width)});
  }
  for (const FigureMeasure& figure : kFigureMeasures) {
    measures.push_back({figure.kind, 0, figure_of(pair.before, figure.field),
                        figure_of(pair.after, figure.field)});
  }
  return measures;
}

bool Comparison::nothing_in_common() const {
  // The roots are paired unconditionally, so a count of 1 means that they are the only match. Both
  // sides must also have blocks of their own; two lone roots do not count as having nothing in
  // common.
  return matched == 1 && before_only > 0 && after_only > 0;
}

Comparison compare_trees(const Block& before, const Block& after) {
  Comparison comparison;
  comparison.blocks = match_trees(before, after);
  for (const BlockPair& pair : comparison.blocks) {
    if (pair.matched()) {
      ++comparison.matched;
    } else if (pair.before) {
      ++comparison.before_only;
    } else {
      ++comparison.after_only;
    }
  }
  return comparison;
}

// Returns indices into comparison.blocks and leaves the list itself in place, because each pair's
// parent is an index into it.
std::vector<size_t> by_largest_access_change(const Comparison& comparison) {
  std::vector<uint64_t> change(comparison.blocks.size());
  std::vector<size_t> order(comparison.blocks.size());
  for (size_t i = 0; i < comparison.blocks.size(); ++i) {
    const BlockPair& pair = comparison.blocks[i];
    // A missing block counts as 0 accesses here, so a block found on one side only ranks by its
    // whole count.
    const uint64_t before = pair.before ? accesses_of(*pair.before) : 0;
    const uint64_t after = pair.after ? accesses_of(*pair.after) : 0;
    // The size of the change without its sign: a drop from 5 to 2 ranks the same as a rise from 2
    // to 5.
    change[i] = after >= before ? after - before : before - after;
    order[i] = i;
  }
  // The changes are worked out beforehand, so comparing does not sum the maps again. Being stable,
  // the sort leaves blocks with equal changes in their depth-first order.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return change[a] > change[b]; });
  return order;
}

}  // namespace zemlo
