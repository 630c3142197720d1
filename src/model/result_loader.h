// Loads a result file into a block tree.
#pragma once

#include <cstddef>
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

}  // namespace zemlo
