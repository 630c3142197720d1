/*
 * Adds up one block's figures over several inputs and turns the totals back into record fields.
 * Beside the sums it counts how many inputs had each figure, and a sum is written only when that
 * number equals the number of blocks added. So an input without figures must be added too, as
 * null, or its gap would go unnoticed. A block added alone takes another path: its own fields are
 * kept and handed back unsummed.
 */
#include "merge/figures_sum.h"

#include <algorithm>
#include <optional>
#include <string>

#include "merge/saturating.h"
#include "model/decimal_text.h"

namespace zemlo {

namespace {

struct CountField {
  const char* name;
  std::optional<uint64_t> BlockFigures::*member;
};

// The counts FiguresSum adds, by their place in its arrays.
constexpr CountField kCountFields[] = {
    {"loads", &BlockFigures::loads},
    {"load-bytes", &BlockFigures::load_bytes},
    {"stores", &BlockFigures::stores},
    {"store-bytes", &BlockFigures::store_bytes},
    {"lines", &BlockFigures::lines},
    {"stride-unit", &BlockFigures::stride_unit},
    {"stride-constant", &BlockFigures::stride_constant},
    {"stride-irregular", &BlockFigures::stride_irregular},
    {"stride-none", &BlockFigures::stride_none},
    {"threads", &BlockFigures::threads},
    {"shared-lines", &BlockFigures::shared_lines},
    {"shared-written-lines", &BlockFigures::shared_written_lines},
};
// Must follow the order of kCountFields, because add() fills the arrays by table position and
// fields() reads them by these names. A mismatch would put fields out of order and tie lines-exact
// to another count.
enum CountIndex {
  kLoads,
  kLoadBytes,
  kStores,
  kStoreBytes,
  kLines,
  kStrideUnit,
  kStrideConstant,
  kStrideIrregular,
  kStrideNone,
  kThreads,
  kSharedLines,
  kSharedWrittenLines
};

std::string number_text(uint64_t value) {
  std::string text;
  append_decimal(text, value);
  return text;
}

// Whether the block's list of steps holds every unit and constant access:
// then no step of it is missing from a sum.
bool complete_top(const BlockFigures& figures) {
  const std::string* exact = find_field(figures.fields, "stride-top-exact");
  if (!exact || *exact != "1" || !figures.stride_unit || !figures.stride_constant) return false;
  // A sum that does not fit cannot be compared: the list is not known to
  // be complete.
  bool too_large = false;
  // With stride-unit 90 and stride-constant 10, the list 8:90,16:10 adds up to 100 and is
  // complete; 8:90 alone leaves ten accesses unlisted.
  uint64_t listed = 0;
  for (const StrideCount& stride : figures.stride_top)
    listed = saturating_add(listed, stride.accesses, too_large);
  const uint64_t counted =
      saturating_add(*figures.stride_unit, *figures.stride_constant, too_large);
  return !too_large && listed == counted;
}

}  // namespace

void FiguresSum::add(const BlockFigures* figures) {
  ++blocks_;
  // Swapping with an empty vector releases the memory, which clear() need not do.
  if (blocks_ > 1) std::vector<RecordField>().swap(first_);
  if (!figures) return;
  ++with_fields_;
  if (blocks_ == 1) {
    for (const RecordField& field : figures->fields) {
      if (field.name != "block") first_.push_back(field);
    }
  }
  for (size_t i = 0; i < kCounts; ++i) {
    if (const std::optional<uint64_t>& value = figures->*kCountFields[i].member) {
      sums_[i] = saturating_add(sums_[i], *value, saturated_);
      // Two inputs with loads 5 and 7 give sum 12 and have_ 2, so loads is written; if one lacks
      // the field, have_ stays 1 and it is not.
      ++have_[i];
    }
  }
  if (figures->lines_exact.value_or(false)) ++lines_exact_;
  // The field's presence is what counts, so an input with an empty list still counts as having
  // one.
  if (find_field(figures->fields, "stride-top")) {
    ++tops_;
    if (complete_top(*figures)) ++tops_complete_;
    for (const StrideCount& stride : figures->stride_top) {
      uint64_t& accesses = steps_[stride.step];
      accesses = saturating_add(accesses, stride.accesses, saturated_);
    }
  }
}

std::vector<RecordField> FiguresSum::fields() const {
  if (with_fields_ == 0) return {};
  if (blocks_ == 1) return first_;
  std::vector<RecordField> fields;
  auto add_count = [&](CountIndex index) {
    if (have_[index] == blocks_)
      fields.push_back({kCountFields[index].name, number_text(sums_[index])});
  };
  for (const CountIndex index : {kLoads, kLoadBytes, kStores, kStoreBytes}) add_count(index);
  if (have_[kLines] == blocks_) {
    add_count(kLines);
    fields.push_back({"lines-exact", lines_exact_ == blocks_ ? "1" : "0"});
  }
  for (const CountIndex index : {kStrideUnit, kStrideConstant, kStrideIrregular, kStrideNone}) {
    add_count(index);
  }
  if (tops_ == blocks_) {
    // The map yields steps in ascending order, which the stable sort keeps among equal counts:
    // -8:5, 8:9, 16:5 becomes 8:9,-8:5,16:5.
    std::vector<std::pair<int64_t, uint64_t>> steps(steps_.begin(), steps_.end());
    // Most frequent first; equal counts, the smaller step first.
    std::stable_sort(steps.begin(), steps.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string top;
    for (size_t i = 0; i < steps.size() && i < 3; ++i) {
      if (i) top += ',';
      top += std::to_string(steps[i].first) + ":" + number_text(steps[i].second);
    }
    fields.push_back({"stride-top", top});
    fields.push_back({"stride-top-exact", tops_complete_ == blocks_ ? "1" : "0"});
  }
  for (const CountIndex index : {kThreads, kSharedLines, kSharedWrittenLines}) add_count(index);
  return fields;
}

}  // namespace zemlo
