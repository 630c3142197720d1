// `scan` of a name that no symbol has exactly: the functions whose source
// name it is, the compiler's copies of them, and the copies inlined into
// other functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cfg/loop_exits.h"
#include "symbols/elf_file.h"

namespace zemlo {

// The loops of every function that `name` names by its source name (with or
// without parameters), or else of the compiler's copies of it (.constprop,
// .isra, .part, .cold, .lto_priv), and those of its inlined copies, in that
// order; one line on standard error for each function scanned. Nothing when
// there is no such function: the caller says so, and this adds on standard
// error what may help (near names; a function inlined where the file has no
// debug information).
std::optional<std::vector<LoopEntry>> loops_by_source_name(
    ElfFile& file, const std::vector<FunctionSymbol>& symbols, const std::string& name);

// After "Function <name> wasn't found": what may help, on standard error.
void explain_not_found(ElfFile& file, const std::vector<FunctionSymbol>& symbols,
                       const std::string& name);

}  // namespace zemlo
