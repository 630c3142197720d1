/*
 * Turns a comparison of two result files into a folder of browser pages. run_diff_with_pages hands
 * write_pages to run_diff as a callback; write_pages finds the installed template and calls
 * write_comparison_report, which lets write_report_folder supply the folder and the log that
 * write_comparison_files fills. A file that cannot be written goes to the log and the remaining
 * files are still attempted.
 */
#include "report/comparison_report.h"

#include <iostream>
#include <sstream>
#include <system_error>

#include "compare/diff.h"
#include "install/install_layout.h"
#include "report/page_data.h"
#include "report/report_files.h"
#include "report/report_folder.h"

namespace fs = std::filesystem;

namespace zemlo {

namespace {

void write_comparison_files(const ResultFile& before, const ResultFile& after, const DiffView& view,
                            const fs::path& output, const fs::path& template_dir,
                            const ReportShape& shape, ReportLog& log) {
  start_report(output, template_dir, shape, log);
  // The folder opens on the comparison: its index.html is compare.html.
  const fs::path index = output / "index.html";
  std::error_code error;
  // overwrite_existing lets the comparison page take the place of an index.html already there;
  // without it the copy would fail on an existing file.
  fs::copy_file(template_dir / kComparisonPageName, index, fs::copy_options::overwrite_existing,
                error);
  if (error) log.failed_to_write_file(index.string());

  const fs::path js = output / "js";
  create_report_folder(js, log);
  // The page reads the comparison exactly as a script reads diff --json.
  std::ostringstream json;
  write_diff(json, view, DiffFormat::Json);
  write_page_file(js, "comparison.js", make_json_string_js("zemlo_comparison_json", json.str()),
                  log);
  // Block file names are made from the block id alone, so block 7 of both results would share one
  // name; a folder for each side keeps them apart.
  write_block_maps_files(before, before.root(), js / "before", log);
  write_block_maps_files(after, after.root(), js / "after", log);
}

int write_pages(const ResultFile& before, const ResultFile& after, const DiffView& view,
                const std::string& output_folder) {
  const fs::path template_dir = installed_layout().html_template;
  std::error_code error;
  // Checked before any writing starts. The overload with `error` does not throw: a path that
  // cannot be examined counts as no page.
  if (!fs::is_regular_file(template_dir / kComparisonPageName, error)) {
    std::cerr << "zemloclient: no comparison page in " << template_dir.string()
              << " (looked beside the program); nothing was written to " << output_folder << "\n";
    return 1;
  }
  // Standard output holds the comparison itself: every line about the
  // pages goes to standard error.
  const int status = write_comparison_report(before, after, view, output_folder, template_dir,
                                             std::cerr, std::cerr);
  if (status == 0) {
    std::cerr << "zemloclient: comparison pages written; open "
              << (fs::path(output_folder) / "index.html").string() << " in a browser\n";
  }
  return status;
}

}  // namespace

int write_comparison_report(const ResultFile& before, const ResultFile& after, const DiffView& view,
                            const std::string& output_folder, const fs::path& template_dir,
                            std::ostream& out, std::ostream& err) {
  const ReportShape shape(template_dir.string());
  // The callback writes into the `folder` it is given, which need not be output_folder. It
  // captures by reference, so it must not be kept after this call returns.
  return write_report_folder(output_folder, {view.before_path, view.after_path}, shape, out, err,
                             [&](const fs::path& folder, ReportLog& log) {
                               write_comparison_files(before, after, view, folder, template_dir,
                                                      shape, log);
                             });
}

int run_diff_with_pages(const std::vector<std::string>& words) {
  return run_diff(words, write_pages);
}

}  // namespace zemlo
