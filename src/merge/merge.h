// The merge command: many result files (the processes or MPI ranks of one
// run, or runs of one program) as one.
#pragma once

#include <string>
#include <vector>

namespace zemlo {

// `words` are those after the command word: the output result file, then
// one or more input result files; --by-input anywhere among them. Returns
// 0, or 1 when the command line is wrong, an input cannot be loaded, the
// output is one of the inputs or cannot be written.
int run_merge(const std::vector<std::string>& words);

}  // namespace zemlo
