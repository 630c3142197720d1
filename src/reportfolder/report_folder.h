// Writing a report folder in the place of what is at an output path, for
// every command that writes one (html, and diff with an output folder).
//
// What is at the path is judged first (check_output_place, for each input
// file); a refusal leaves everything as it was. The report is then built
// beside its place (StagedFolder) and swapped in when complete, or written
// straight into the path where there is nothing to keep.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "reportfolder/report_files.h"
#include "reportfolder/report_log.h"

namespace zemlo {

// The status of a run whose output path may not be replaced.
inline constexpr int kOutputPlaceRefused = 3;

// Writes a report's files into `folder`, which exists; a part that cannot be
// written goes to `log`, and the rest is still written.
using ReportContents = std::function<void(const std::filesystem::path& folder, ReportLog& log)>;

// Creates `folder` and the folders above it that are missing; a failure goes
// to `log`.
void create_report_folder(const std::filesystem::path& folder, ReportLog& log);

// The start of every report in `folder` (created when missing): the marker
// file that lets the next run replace it as a whole, then a copy of the
// template folder `template_dir`, checked against `shape`. A missing
// template is not a failure (a report without pages); a copy cut short is.
void start_report(const std::filesystem::path& folder, const std::filesystem::path& template_dir,
                  const ReportShape& shape, ReportLog& log);

// Puts the report that `contents` writes at `output_folder`, made from the
// files `inputs` (none of which may be lost with what the report replaces).
// Lines naming what failed go to `out` ("Failed to clean output folder",
// "Failed to create folder: <path>", ...), the reasons to `err`. Returns 0;
// 1 when part of the report could not be written or the folder could not be
// put in place (an earlier report then stays as it was); or
// kOutputPlaceRefused when what is at the path may not be replaced.
int write_report_folder(const std::string& output_folder, const std::vector<std::string>& inputs,
                        const ReportShape& shape, std::ostream& out, std::ostream& err,
                        const ReportContents& contents);

}  // namespace zemlo
