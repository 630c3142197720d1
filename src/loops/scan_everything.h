// `scan <binary> '*'`: the loops of every function of the file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cfg/loop_exits.h"
#include "symbols/elf_file.h"

namespace zemlo {

// The loops of every function with code that the symbols or the debug
// information name, in address order; then those of the functions that only
// the call frame information (.eh_frame) shows, in a stripped file, named
// `<module>+0x<address>` (module-relative); a summary on standard error, and
// when the file tells of no function, why. `module` is the binary file's name.
std::vector<LoopEntry> loops_of_every_function(ElfFile& file,
                                               const std::vector<FunctionSymbol>& symbols,
                                               const std::string& module);

// The code of the function that `<module>+0x<address>` names, found from the
// call frame information, when `name` is such a name of one.
std::optional<AddressRange> unwind_function_named(const ElfFile& file, const std::string& module,
                                                  const std::string& name);

}  // namespace zemlo
