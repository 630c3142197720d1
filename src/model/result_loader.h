// Loads a result file into a block tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "model/block.h"
#include "resultfile/reader.h"

namespace zemlo {

// Reads the result file at `path` and hangs its blocks under `root`. The
// record named "root" fills `root` itself; every other record is attached
// below the block registered under its parent id. Every hit map holds its
// counters (a report that draws them opens a ResultFile instead, which leaves
// them in the file). Returns false when the file cannot be opened or has an
// unsupported version.
bool load_result_file(Block& root, const std::string& path);

// The same for the bytes of a result file in memory.
bool load_result_bytes(Block& root, const void* data, size_t size);

// What a load could not show: records passed over, bytes at the end of the
// file that did not make a whole record, and blocks whose parent never came.
struct LoadNotes {
  uint64_t records_passed_over = 0;
  uint64_t unread_tail_bytes = 0;
  uint64_t blocks_without_parent = 0;
};

// Where a loaded tree's hit maps keep their counters.
enum class KeepCounters {
  InMaps,  // each HitMap holds them
  InFile,  // they stay in the file; each block knows where its record starts
};

// What loading one source came to.
struct LoadOutcome {
  int error = 0;  // the reader's on_error code; 0 when the file was read
  LoadNotes notes;
};

// Streams `source` (a result file from its start) into a tree under `root`.
LoadOutcome load_result_source(Block& root, zemlorw1::byte_source_t& source, KeepCounters keep);
// The same for the file open as `fd`, read from its current position.
LoadOutcome load_result_fd(Block& root, int fd, KeepCounters keep);

// One line per thing the load of `path` could not show, each beginning
// "zemloclient: ", for standard error; nothing when the file was read whole.
void print_load_notes(const LoadNotes& notes, const std::string& path, std::ostream& err);

}  // namespace zemlo
