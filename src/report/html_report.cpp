#include "report/html_report.h"

#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <system_error>

#include "images/hit_map_image.h"
#include "install/install_layout.h"
#include "model/result_file.h"
#include "report/block_json.h"
#include "report/combined_image.h"
#include "report/figures_js.h"
#include "report/image_names.h"
#include "report/map_images.h"
#include "report/output_folder.h"
#include "report/page_data.h"
#include "report/report_files.h"
#include "report/report_log.h"
#include "report/staged_folder.h"

namespace fs = std::filesystem;

namespace zemlo {

namespace {

// Creates `folder` and the folders above it that are missing; true when it is
// a folder afterwards, and otherwise `error` says why.
bool make_folder(const fs::path& folder, std::error_code& error) {
  fs::create_directories(folder, error);
  return fs::is_directory(folder, error);
}

void create_folder(const fs::path& folder, ReportLog& log) {
  std::error_code error;
  if (!make_folder(folder, error)) log.failed_to_create_folder(folder.string());
}

// True only when every byte reached the disk's page cache and the file closed.
bool write_whole_file(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

// Writes the whole report into the folder `output`, which is created if
// missing; lines name paths as `log` shows them.
void write_report_files(const ResultFile& file, const fs::path& output,
                        const fs::path& template_dir, const ReportShape& shape, ReportLog& log) {
  const Block& root = file.root();
  create_folder(output, log);
  // The mark that lets the next run replace this folder as a whole.
  const std::string marker = (output / kReportMarkerName).string();
  if (!write_whole_file(marker, kReportMarkerText)) log.failed_to_write_file(marker);
  // A report without pages still has its pictures and data: a missing
  // template is not a reason to stop, but a copy cut short is a failure.
  std::error_code ignored;
  fs::copy(template_dir, output, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
           ignored);
  shape.check_template_copy(output.string(), log);

  const fs::path hmaps = output / "hmaps";
  create_folder(hmaps, log);
  init_image_handlers();
  // Every per-map picture, then every combined one.
  ImageNameTable names;
  write_map_images(file, root, hmaps, names, log);
  write_combined_images(file, root, hmaps, log);

  const std::string data_js = make_data_js(root, names);
  const fs::path js = output / "js";
  create_folder(js, log);
  const std::string data_js_path = (js / "data.js").string();
  if (!write_whole_file(data_js_path, data_js)) log.failed_to_write_file(data_js_path);
  write_page_data(file, root, data_js, js, log);
  write_figures_js(root, file.records(), js, log);
}

bool is_folder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool anything_at(const std::string& path) {
  std::string text = path;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  struct stat st;
  return lstat(text.c_str(), &st) == 0;
}

}  // namespace

int write_html_report(const ResultFile& file, const std::string& result_file,
                      const std::string& output_folder, const fs::path& template_dir,
                      std::ostream& out, std::ostream& err) {
  const ReportShape shape(template_dir.string());
  const PlaceCheck place = check_output_place(output_folder, result_file, shape);
  if (!place.allowed) {
    out << "Failed to clean output folder\n";
    out.flush();
    err << "zemloclient: " << place.reason << "\n";
    return 3;
  }
  std::string error;
  std::optional<StagedFolder> staged =
      StagedFolder::create(output_folder, place.is_mount_point(), error);
  if (!staged) {
    if (anything_at(output_folder)) {
      // The previous report stays as it is rather than be written over.
      out << "Failed to create folder: " << output_folder << "\n";
      out.flush();
      err << "zemloclient: " << error << "\n";
      return 1;
    }
    // Nothing to keep at the output path: the report is written there
    // directly, and each part that cannot be written is reported. Without
    // the folder itself nothing can be: that is said once, with the reason.
    std::error_code why;
    if (!make_folder(output_folder, why)) {
      out << "Failed to create folder: " << output_folder << "\n";
      out.flush();
      err << "zemloclient: " << output_folder << ": " << why.message() << "\n";
      return 1;
    }
    ReportLog log(out);
    write_report_files(file, output_folder, template_dir, shape, log);
    return log.any_failure() ? 1 : 0;
  }
  ReportLog log(out, staged->path(), output_folder);
  write_report_files(file, staged->path(), template_dir, shape, log);
  if (log.any_failure() && place.holds_previous_report()) {
    out.flush();
    err << "zemloclient: the new report could not be written completely; " << output_folder
        << " was left as it was\n";
    return 1;
  }
  std::string leftover;
  if (!staged->install(place, shape, error, leftover)) {
    out << "Failed to create folder: " << output_folder << "\n";
    out.flush();
    err << "zemloclient: " << error << "\n";
    return 1;
  }
  if (!leftover.empty()) {
    out.flush();
    err << "zemloclient: " << leftover << "\n";
  }
  return log.any_failure() ? 1 : 0;
}

int run_html(const std::string& result_file, const std::string& output_folder) {
  const ResultFile file = ResultFile::open(result_file);
  if (!loaded_or_reported(file, std::cout)) return 1;
  print_load_notes(file.notes(), result_file, std::cerr);
  // The program's template, not one beside this code: the command runs inside
  // the picture module, which lives in another folder.
  const fs::path template_dir = installed_layout().html_template;
  const bool has_template = is_folder(template_dir.string());
  if (!has_template) {
    std::cerr << "zemloclient: no report template in " << template_dir.string()
              << " (looked beside the program); the report gets its pictures and data but no "
                 "pages\n";
  }
  const int status =
      write_html_report(file, result_file, output_folder, template_dir, std::cout, std::cerr);
  // The image library runs from a module that is loaded at run time: its
  // handlers are freed here rather than left for the end of the process,
  // whose order of teardown would leave them unreachable.
  release_image_handlers();
  std::cout.flush();
  if (status == 0) {
    if (has_template) {
      std::cerr << "zemloclient: report written; open "
                << (fs::path(output_folder) / "index.html").string() << " in a browser\n";
    } else {
      std::cerr << "zemloclient: report written to " << output_folder << "\n";
    }
  }
  return status;
}

}  // namespace zemlo
