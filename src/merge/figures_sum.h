// The figures (zbst) of one block of several result files, combined for a
// merge. Processes have address spaces and threads of their own, so:
//
// - every count is summed: loads, stores and their bytes, the stride
//   classes, threads; and lines, shared-lines and shared-written-lines too,
//   as a total over the processes (a line that two processes touch counts
//   once in each; lines are never shared between processes);
// - lines-exact is 1 only when it is 1 in every input;
// - stride-top holds the three most frequent steps of the summed counts of
//   the inputs' own lists; stride-top-exact is 1 only when every input's
//   list was exact and complete (its counts add up to its unit and constant
//   accesses), so that no step is missing from the sums;
// - a field is written only when every input block had it (one that did
//   not measure it leaves the sum unknown); fields this reader does not know
//   are left out.
//
// A sum that would pass 2^64 - 1 stops there (saturated()). A block of one
// input keeps its record as it was.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "model/result_records.h"

namespace zemlo {

class FiguresSum {
 public:
  // Adds one more input's block: its figures, or null when it had none.
  void add(const BlockFigures* figures);
  // The fields of the combined record, in the order the collector writes
  // them, without the block's id; empty when no input had figures.
  std::vector<RecordField> fields() const;
  // Whether a sum went past 2^64 - 1 and stopped there.
  bool saturated() const { return saturated_; }

 private:
  static constexpr size_t kCounts = 12;

  uint32_t blocks_ = 0;       // blocks added
  uint32_t with_fields_ = 0;  // of those, blocks with figures
  std::array<uint64_t, kCounts> sums_{};
  std::array<uint32_t, kCounts> have_{};
  uint32_t lines_exact_ = 0;  // blocks whose lines-exact is 1
  uint32_t tops_ = 0;         // blocks with a stride-top field
  uint32_t tops_complete_ = 0;
  std::map<int64_t, uint64_t> steps_;
  // The record of the first block, while it is the only one.
  std::vector<RecordField> first_;
  bool saturated_ = false;
};

}  // namespace zemlo
