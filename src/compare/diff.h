// The diff command: two result files of one program compared block by
// block.
#pragma once

#include <string>
#include <vector>

namespace zemlo {

// The status when a block's accesses or instructions grew by more than the
// limit of --fail-above.
inline constexpr int kDiffOverLimit = 3;

// `words` are those after the command word: the before and after result
// files and the options --csv, --json and --fail-above=<percent>. Returns
// 0; 1 for a wrong command line, a file that cannot be loaded or two files
// without a block in common but the root; kDiffOverLimit when the limit was
// broken.
int run_diff(const std::vector<std::string>& words);

}  // namespace zemlo
