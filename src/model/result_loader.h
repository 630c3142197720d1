// Loads a result file into a block tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "model/block.h"
#include "model/result_records.h"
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

// What a load could not show, or showed otherwise than the file has it.
struct LoadNotes {
  uint64_t records_passed_over = 0;    // damaged, or of an unknown kind or version
  uint64_t unread_tail_bytes = 0;      // at the end, not a whole record
  uint64_t blocks_without_parent = 0;  // naming a parent that never came
  uint64_t records = 0;                // records read, of any kind
  uint64_t data_records = 0;           // block records read
  uint64_t unrooted_blocks = 0;        // parent id 0 but not named root: left out
  uint64_t root_records = 0;           // blocks named root: the last one fills the root
  uint64_t wrapped_maps = 0;           // maps whose hits went past 2^64 - 1
  // zobj records without an id or a known kind, or of an id given before;
  // zobc records about no block.
  uint64_t object_records_passed_over = 0;
  // Lines of zobc records that could not be read or named no known object.
  uint64_t object_counts_passed_over = 0;
  // A file that says how it is to end (a zrun record) ends with a zend record
  // that counts its block records; otherwise it was cut short.
  bool has_run_record = false;
  bool has_end_record = false;
  std::optional<uint64_t> end_blocks;  // what the zend record counts
  std::string saturated_sums;          // RunInfo::saturated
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
  RunRecords records;  // the records about the run (those about a block are on the block)
};

// Streams `source` (a result file from its start) into a tree under `root`.
// With KeepCounters::InFile, the maps of blocks still hold their counters, in
// file order, while these take no more than `held_bytes` in all: a caller that
// reads every block's counters once then needs not read them again.
LoadOutcome load_result_source(Block& root, zemlorw1::byte_source_t& source, KeepCounters keep,
                               uint64_t held_bytes = 0);
// The same for the file open as `fd`, read from its current position.
LoadOutcome load_result_fd(Block& root, int fd, KeepCounters keep, uint64_t held_bytes = 0);

// One line per thing the load of `path` could not show, each beginning
// "zemloclient: ", for standard error; nothing when the file was read whole.
void print_load_notes(const LoadNotes& notes, const std::string& path, std::ostream& err);

}  // namespace zemlo
