// Two result files side by side: the union of their block trees (matched as
// block_matching.h says) and, per block, what each file measured of it. The
// diff command prints it; a report drawing both files' maps takes the same
// pairs, whose blocks it asks its two ResultFiles for counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compare/block_matching.h"
#include "model/block.h"

namespace zemlo {

enum class MeasureKind : uint8_t {
  Instances,
  Instructions,
  Accesses,         // all the block's accesses: the hits of all its maps
  AccessesOfWidth,  // the hits of its map of one address size
  Loads,
  LoadBytes,
  Stores,
  StoreBytes,
  Lines,  // the working set, in 64-byte lines
  StrideUnit,
  StrideConstant,
  StrideIrregular,
  StrideNone,
};

// One figure of one block in both files. A value is missing where that file
// has no such block, or did not measure the figure (the block figures of
// the collector's --lines and --strides). A block without a map of some
// address size made no access of it: 0.
struct Measure {
  MeasureKind kind = MeasureKind::Instances;
  uint32_t addr_size = 0;  // AccessesOfWidth only
  std::optional<uint64_t> before;
  std::optional<uint64_t> after;

  bool in_both() const { return before && after; }
};

// The name of a measure for scripts: "instances", "instructions",
// "accesses", "accesses-<address size>", "loads", "load-bytes", "stores",
// "store-bytes", "lines", "stride-unit", "stride-constant",
// "stride-irregular", "stride-none".
std::string measure_name(const Measure& measure);
// The same for a reader: "instructions", "8-byte accesses", "read bytes" ...
std::string measure_label(const Measure& measure);

// after - before, without overflow.
struct Change {
  bool negative = false;
  uint64_t size = 0;
};
std::optional<Change> change_of(const Measure& measure);
// The change in percent of `before`; nothing where a value is missing or
// `before` is 0.
std::optional<double> percent_change(const Measure& measure);
// Whether `after` is more than `percent` per cent above `before`: growth
// from 0 to anything is more than any limit.
bool grew_by_more_than(const Measure& measure, double percent);

// What both files say of one block of the union: instances, instructions,
// accesses, accesses per address size (ascending; those of either block),
// then reads, writes, lines and the stride classes.
std::vector<Measure> measures_of(const BlockPair& pair);

// The hits of all of `block`'s maps; 2^64 - 1 where they add up to more.
uint64_t accesses_of(const Block& block);

struct Comparison {
  std::vector<BlockPair> blocks;  // the union tree, depth first (match_trees)
  size_t matched = 0;             // roots included
  size_t before_only = 0;
  size_t after_only = 0;

  // Both trees have blocks below the root and none of them matched: the
  // files are of different programs, or of builds too far apart to compare.
  bool nothing_in_common() const;
};

Comparison compare_trees(const Block& before, const Block& after);

// Positions in `comparison.blocks`, the largest absolute change of accesses
// first (a block of one file only: its accesses), equal changes in tree
// order.
std::vector<size_t> by_largest_access_change(const Comparison& comparison);

}  // namespace zemlo
