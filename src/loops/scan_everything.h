// `scan <binary> '*'`: the loops of every function of the file.
#pragma once

#include <vector>

#include "cfg/loop_exits.h"
#include "symbols/elf_file.h"

namespace zemlo {

// The loops of every function with code that the symbols or the debug
// information name, in address order; a summary on standard error.
std::vector<LoopEntry> loops_of_every_function(ElfFile& file,
                                               const std::vector<FunctionSymbol>& symbols);

}  // namespace zemlo
