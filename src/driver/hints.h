// Lines the driver adds on standard error where its fixed answers (the usage
// text and the lenient number conversion) leave a user guessing. They never
// change what is printed on standard output or the exit status.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zemlo {

// The one of `commands` closest to `word` (a typo, another letter case), or
// "" when none is close.
std::string closest_command(const std::string& word, const std::vector<std::string>& commands);

// For a first word that is not a command: the version for -V, where the help
// is for --help, -h and help, and otherwise the unknown word with the command
// it most likely meant.
void explain_unknown_word(const std::string& word, const std::vector<std::string>& commands,
                          std::ostream& err);

// For plothmap's block id and address size: says so when either is not a
// decimal number (it is then read leniently, often as 0), which is what
// arguments in the wrong order look like, and when the block id is negative
// (read as 2^64 minus its value).
void explain_plothmap_numbers(const char* block_id, const char* addr_size, std::ostream& err);

}  // namespace zemlo
