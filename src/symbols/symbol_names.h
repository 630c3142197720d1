// How a function's symbol relates to the name its source gives it: C++
// names demangled, compilers' clone suffixes, and names that are nearly the
// same.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zemlo {

// The name as the source spells it, as c++filt shows it
// ("ns::f(int) [clone .constprop.0]"), or `name` itself when it is not a
// mangled C++ name.
std::string demangle(std::string_view name);

// A demangled name without its return type, parameter list and what follows
// it: "void ns::f<int>(int) const" gives "ns::f<int>".
std::string without_parameters(std::string_view demangled);

// `name` without the suffixes compilers give the copies of a function they
// specialise, split or place elsewhere: ".constprop.N", ".isra.N",
// ".part.N", ".cold", ".cold.N", ".lto_priv.N", in any combination.
std::string_view without_clone_suffixes(std::string_view name);

// Whether a user who typed `typed` names the function whose symbol (or
// linkage name) is `symbol` by its source name: the demangled name with or
// without its parameter list, a function of an anonymous namespace also
// without "(anonymous namespace)::". Not the symbol itself, nor a clone.
bool is_source_name(std::string_view symbol, std::string_view typed);

// Whether `symbol` is a compiler's copy of the function named `typed`
// exactly or by its source name.
bool is_clone_of(std::string_view symbol, std::string_view typed);

// The name to show for a function a user reaches through `symbol`: its
// demangled name when it has one, otherwise the symbol without clone
// suffixes.
std::string readable_name(std::string_view symbol);

// The name a user would type for `symbol`: its demangled name without
// parameters and without clone suffixes.
std::string typed_name(std::string_view symbol);

// The number of single-character insertions, deletions, replacements and
// swaps of neighbours that turn `a` into `b`, letter case ignored; any number
// above `limit` is given as limit + 1.
size_t edit_distance(std::string_view a, std::string_view b, size_t limit);

}  // namespace zemlo
