// How the reports name a data object of a run: its site (where a heap block
// was allocated, where a global is declared), its allocation callstack, a
// short label for a table cell, and its identity, which is the same in
// every run of the program (the id is not: it is the order the tool met
// the objects in).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model/result_records.h"

namespace zemlo {

// "0x<value>" in lower-case hexadecimal, as the records write addresses.
std::string hex_address(uint64_t value);

// "gemm.cpp:98"; without line information the first frame's function, or
// "<module>+0x<address>"; empty when the object has no place.
std::string object_site(const DataObject& object, const RunRecords& records);

// The allocation callstack, innermost first, one text a frame:
// "f (gemm.cpp:98)", "f", or "<module>+0x<address>".
std::vector<std::string> object_callstack(const DataObject& object, const RunRecords& records);

// "A (global m.c:5)", "malloc gemm.cpp:98", "stack of thread 1", "[heap]",
// "other objects": what a table shows of an object.
std::string object_label(const DataObject& object, const RunRecords& records);

// Equal for the same object in two runs: a global by its name and module
// path, a heap or mmap site by its symbolized frames (addresses only where
// a frame has no symbol), a stack, a mapping and the other objects by name.
std::string object_identity(const DataObject& object, const RunRecords& records);

// The identity of every object of `records`, by id: object_identity, where
// globals of one module share a name (statics of several source files) each
// told apart by its place among them by address, the first keeping the
// plain identity, so that a merge or a diff keeps them apart.
std::map<uint64_t, std::string> object_identities(const RunRecords& records);

}  // namespace zemlo
