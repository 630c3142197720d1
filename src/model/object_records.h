// What the reports do with the data objects of a run (zobj) and each
// block's accesses by object (zobc), declared with the other records in
// result_records.h: the kinds' words, adding up a block's counts, ranking
// them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/result_records.h"

namespace zemlo {

// Adds `record`'s counts into `into` (the same object's counts add up, and
// stop at 2^64 - 1), keeping only those of objects `known` says are
// objects of the run; returns how many were not.
uint64_t add_object_counts(BlockObjects& into, const ObjectCountsRecord& record,
                           const std::map<uint64_t, DataObject>& known);

// Adds one object's counts into another's (each sum stops at 2^64 - 1).
void add_object_count(ObjectCount& into, const ObjectCount& more);

// The counts of `objects`, most accesses first (ties by object id).
std::vector<const ObjectCount*> ranked_counts(const BlockObjects& objects);

// "global", "heap", "mmap", "stack", "mapping", "other".
std::string_view object_kind_word(ObjectKind kind);
std::optional<ObjectKind> object_kind_of(std::string_view word);

// a + b, or 2^64 - 1 when that does not fit.
inline uint64_t add_saturated(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

}  // namespace zemlo
