// The whole analysis of one piece of machine code: basic blocks, loops, and
// each loop's head and exits.
#pragma once

#include <cstdint>
#include <vector>

#include "cfg/arch.h"
#include "cfg/code_context.h"
#include "cfg/loop_exits.h"

namespace zemlo {

// Appends the loops of the `size` bytes at `code`, placed at `address` and
// entered at their first byte, to `entries` (depth first, see loop_entries).
// `context` may be null: calls are then all taken to return and jump tables
// are not followed. False, with `entries` as it was, when the code cannot be
// analysed: there is none, or there is not enough memory.
bool find_code_loops(Arch arch, const uint8_t* code, uint32_t size, uint64_t address,
                     const CodeContext* context, std::vector<LoopEntry>& entries);

}  // namespace zemlo
