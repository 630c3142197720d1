#include "pagedata/comparison_report.h"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "compare/diff.h"
#include "files/output_place.h"
#include "install/install_layout.h"
#include "pagedata/comparison_maps.h"
#include "pagedata/page_data.h"
#include "reportfolder/report_files.h"
#include "reportfolder/report_folder.h"

namespace fs = std::filesystem;

namespace zemlo {

namespace {

// `json` with every number in quotes ("12" for 12): JSON.parse in a page
// reads numbers as doubles, which hold 64-bit counters and ids only up to
// 2^53, and a page can quote them itself only many times slower.
std::string numbers_as_strings(std::string_view json) {
  std::string out;
  out.reserve(json.size() + json.size() / 4);
  size_t i = 0;
  while (i < json.size()) {
    const char c = json[i];
    if (c == '"') {
      // A string, copied as it is up to its closing quote.
      size_t end = i + 1;
      while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, json.size());
      out.append(json.substr(i, end - i));
      i = end;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t end = i + 1;
      while (end < json.size() &&
             std::string_view("0123456789.eE+-").find(json[end]) != std::string_view::npos) {
        ++end;
      }
      out += '"';
      out.append(json.substr(i, end - i));
      out += '"';
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

void write_comparison_files(const ResultFile& before, const ResultFile& after, const DiffView& view,
                            const fs::path& output, const fs::path& template_dir,
                            const ReportShape& shape, ReportLog& log) {
  // Each step stops the pages when it could not write something.
  start_report(output, template_dir, shape, log);
  if (log.stopped()) return;
  // The folder opens on the comparison: its index.html is compare.html.
  const fs::path index = output / "index.html";
  std::error_code error;
  fs::copy_file(template_dir / kComparisonPageName, index, fs::copy_options::overwrite_existing,
                error);
  if (error) log.failed_to_write_file(index.string(), error.value());
  if (log.stopped()) return;

  const fs::path js = output / "js";
  create_report_folder(js, log);
  if (log.stopped()) return;
  // The page reads the comparison as a script reads diff --json. Each text
  // goes as soon as the next is made: for many blocks they are large.
  std::string quoted;
  {
    std::ostringstream json;
    write_diff(json, view, OutputForm::kJson);
    quoted = numbers_as_strings(json.view());
  }
  const std::string script = make_json_chunks_js("zemlo_comparison_json", quoted);
  std::string().swap(quoted);
  write_page_file(js, "comparison.js", script, log);
  if (log.stopped()) return;
  write_block_maps_files(before, before.root(), js / "before", log);
  if (log.stopped()) return;
  write_block_maps_files(after, after.root(), js / "after", log);
  write_relaid_pairs(before, after, view, js / "pairs", log);
}

int write_pages(const ResultFile& before, const ResultFile& after, const DiffView& view,
                const std::string& output_folder) {
  // The comparison's folder is diff's own: it never replaces a link or
  // writes into a device, a FIFO or a socket.
  if (const std::string refusal =
          files::special_output_refusal(output_folder, files::Links::Refuse);
      !refusal.empty()) {
    std::cerr << "zemloclient: " << refusal << "; nothing was written\n";
    return 1;
  }
  const fs::path template_dir = installed_layout().html_template;
  std::error_code error;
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
