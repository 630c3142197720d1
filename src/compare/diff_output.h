// What diff prints: a comparison as aligned text for a reader, or as CSV or
// JSON for scripts (docs/using.md describes the columns and fields), and the
// lines of the blocks that grew past a limit.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "compare/comparison.h"
#include "compare/object_changes.h"
#include "model/command_options.h"

namespace zemlo {

// A measure of a matched block that grew past the limit: its accesses or
// its instructions.
struct LimitBreak {
  size_t block = 0;  // position in Comparison::blocks
  Measure measure;
};

struct DiffView {
  const Comparison& comparison;
  std::vector<size_t> order;  // by_largest_access_change
  std::string before_path;
  std::string after_path;
  std::optional<double> limit_percent;  // --fail-above
  std::vector<LimitBreak> breaks;       // in `order`'s order
  DiffObjects objects;                  // where either file names data objects
};

// The accesses and instructions of matched blocks, in `order`, that grew by
// more than `percent`.
std::vector<LimitBreak> limit_breaks(const Comparison& comparison, const std::vector<size_t>& order,
                                     double percent);

// For each loop paired by nest position (its line moved): "paired by nest
// position, its line moved: <before name> -> <after name>".
std::vector<std::string> moved_loop_lines(const Comparison& comparison);

// "<block name>: accesses 1,000 -> 1,200 (+20.00%)".
std::string limit_break_line(const Comparison& comparison, const LimitBreak& limit_break);

// The whole comparison; in text, the lines of `breaks` come last.
void write_diff(std::ostream& out, const DiffView& view, OutputForm form);

}  // namespace zemlo
