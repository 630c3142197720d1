// A block's data objects as the block reports show them: the leading ones
// as one short text, and all of them as a JSON array.
#pragma once

#include <cstddef>
#include <string>

#include "model/result_records.h"

namespace zemlo {

// "B (malloc gemm.cpp:98) 50 %, A (global m.c:5) 30 %": the `count`
// objects with the most accesses and their share of the block's accesses
// by object; "-" when the block has none.
std::string leading_objects_text(const BlockObjects* objects, const RunRecords& records,
                                 size_t count = 2);

// Appends "id":..,"name":..,"kind":..,"label":..,"site":..,"callstack":[..],
// "size","allocations","bytes","peak_bytes","accesses","reads","writes",
// "read_bytes","write_bytes","lines","top_strides":[{"step","accesses"},..]
// (null where the file does not say): the fields of a JSON object for
// `object`, with `count` its accesses.
void append_object_json_fields(std::string& out, const DataObject& object, const ObjectCount& count,
                               const RunRecords& records);

// Appends [{<the fields above>,"share":<percent of the block's accesses by
// object>},...] for the block's objects, most accesses first; [] when it has
// none.
void append_block_objects_json(std::string& out, const BlockObjects* objects,
                               const RunRecords& records);

}  // namespace zemlo
