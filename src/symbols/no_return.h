// Which functions of a module never return to their caller, so that code
// analysis does not follow a call to them into whatever bytes come next.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <gelf.h>

namespace zemlo {

// Whether `name` (a symbol name, possibly with an "@VERSION" suffix) is one
// of the C and C++ runtime's functions that never return.
bool is_no_return_name(std::string_view name);

// The link-time addresses of the module's defined functions that never
// return and of the PLT entries that call such functions, ascending.
// `global_offset_table` is the link-time address i386 PLT entries of
// position-independent code are relative to. Reads only what the file holds;
// a damaged table is skipped.
std::vector<uint64_t> find_no_return_functions(Elf* elf, bool is_64bit,
                                               std::optional<uint64_t> global_offset_table);

}  // namespace zemlo
