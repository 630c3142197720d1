// What the bash completion offers that only the files know: the block ids and
// address sizes of a result file and the function names of a binary.
//
//   zemloclient --complete block-ids <result file> <prefix>
//   zemloclient --complete address-sizes <result file> <block id> <prefix>
//   zemloclient --complete functions <binary> <prefix>
//
// Each prints the words that begin with <prefix>, one a line, and nothing on
// standard error: a file that cannot be read offers nothing.
#pragma once

#include <ostream>

namespace zemlo {

// The option's word, as the completion script gives it.
inline constexpr const char* kCompleteOption = "--complete";

// `words` are the `count` words after the option. Returns 0, or 2 when the
// words are not one of the forms above.
int print_completions(int count, char** words, std::ostream& out);

}  // namespace zemlo
