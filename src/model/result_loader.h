// Loads a result file into a block tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "model/block.h"

namespace zemlo {

// Reads the result file at `path` and hangs its blocks under `root`. The
// record named "root" fills `root` itself; every other record is attached
// below the block registered under its parent id. Returns false when the file
// cannot be opened or has an unsupported version.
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

// load_result_file that also tells what it could not show in `notes`.
bool load_result_file(Block& root, const std::string& path, LoadNotes& notes);

// Why `path` could not be loaded, in words a user knows ("no such file", "it
// is a folder", "version 2 is not supported" ...).
std::string load_failure_reason(const std::string& path);

// Loads `path` for one of the reports. When it cannot be loaded, writes the
// command's own line "Failed to load file: <path>" to `message` (standard
// error for summary and plothmap, standard output for html), then the reason
// on standard error, and returns false.
bool load_for_report(Block& root, const std::string& path, LoadNotes& notes, std::ostream& message);

// One line per thing the load could not show, each beginning "zemloclient: ",
// for standard error; nothing when the file was read whole.
void print_load_notes(const LoadNotes& notes, const std::string& path, std::ostream& err);

}  // namespace zemlo
