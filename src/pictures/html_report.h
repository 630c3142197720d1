// The `html` command: turns a result file into a static report folder.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

#include "model/result_file.h"

namespace zemlo {

// Loads `result_file` and writes its report into `output_folder`, with the
// template installed beside the program. Messages go to standard output.
// Returns 0, 1 when the file cannot be loaded or part of the report could not
// be written, or 3 when the output folder cannot be cleaned.
int run_html(const std::string& result_file, const std::string& output_folder);

// The report of `file`, loaded from `result_file`: builds a new
// `output_folder` from the folder `template_dir`, the pictures in "hmaps" and
// the tree in "js/data.js", beside the old one, and puts it in the old one's
// place when complete. Refuses to replace what is not an earlier report (see
// check_output_place). The command's messages go to `out`, explanations of
// refusals to `err`. Returns the command's status as run_html does.
int write_html_report(const ResultFile& file, const std::string& result_file,
                      const std::string& output_folder, const std::filesystem::path& template_dir,
                      std::ostream& out, std::ostream& err);

}  // namespace zemlo
