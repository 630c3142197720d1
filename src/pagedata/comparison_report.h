// The pages of a comparison of two result files: what diff writes into an
// output folder.
//
// The folder is a report as html writes one (its marker, the template, the
// same judgement of what is at the output path, built beside it and
// swapped in), whose index.html is the template's compare.html: the blocks
// of both files in diff's order and, per block, both files' figures and hit
// maps side by side on one colour scale, with a map of the difference. It
// reads:
//  - js/comparison.js: "var zemlo_comparison_json = [...].join('');", what
//    diff --json prints, with its numbers in quotes (so that they stay
//    exact), as JavaScript strings to join
//  - js/before/block-<id>.js and js/after/block-<id>.js: each file's maps of
//    a block, as html writes them into js/maps
//  - js/pairs/before/block-<rank>.js and js/pairs/after/block-<rank>.js: the
//    maps of a matched block whose files laid them out differently, laid out
//    again alike (comparison_maps.h).
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "compare/diff_output.h"
#include "model/result_file.h"

namespace zemlo {

// The name of the comparison page in the template.
inline constexpr char kComparisonPageName[] = "compare.html";

// Writes the comparison pages of `view`, whose blocks are those of `before`
// and `after`, into `output_folder` from the template folder `template_dir`.
// Lines about what failed go to `out`, reasons to `err`. Returns the status
// write_report_folder returns.
int write_comparison_report(const ResultFile& before, const ResultFile& after, const DiffView& view,
                            const std::string& output_folder,
                            const std::filesystem::path& template_dir, std::ostream& out,
                            std::ostream& err);

// The diff command with its output folder: run_diff writing the pages with
// the template installed beside the program.
int run_diff_with_pages(const std::vector<std::string>& words);

}  // namespace zemlo
