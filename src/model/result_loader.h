// Loads a result file into a block tree.
#pragma once

#include <string>

#include "model/block.h"

namespace zemlo {

// Reads the result file at `path` and hangs its blocks under `root`. The
// record named "root" fills `root` itself; every other record is attached
// below the block registered under its parent id. Returns false when the file
// cannot be opened or has an unsupported version.
bool load_result_file(Block& root, const std::string& path);

}  // namespace zemlo
