// The diff command: two result files of one program compared block by
// block.
#pragma once

#include <string>
#include <vector>

#include "compare/diff_output.h"
#include "model/result_file.h"

namespace zemlo {

// The status when a block's accesses or instructions grew by more than the
// limit of --fail-above.
inline constexpr int kDiffOverLimit = 3;

// Writes the comparison's pages into an output folder (the report layer
// does, for the driver): 0 when they were written.
using ComparisonPagesWriter = int (*)(const ResultFile& before, const ResultFile& after,
                                      const DiffView& view, const std::string& output_folder);

// `words` are those after the command word: the before and after result
// files, an output folder for the pages (optional; `write_pages` writes
// them, before anything is printed) and the options --csv, --json and
// --fail-above=<percent>. Returns 0; 1 for a wrong command line, a file
// that cannot be loaded, two files without a block in common but the root,
// or pages that could not be written (then nothing is printed);
// kDiffOverLimit when the limit was broken.
int run_diff(const std::vector<std::string>& words, ComparisonPagesWriter write_pages = nullptr);

}  // namespace zemlo
