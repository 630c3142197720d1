#include "report/html_report.h"

#include <cstdio>
#include <iostream>

#include "images/hit_map_image.h"
#include "model/result_loader.h"
#include "report/block_json.h"
#include "report/combined_image.h"
#include "report/image_names.h"
#include "report/map_images.h"
#include "report/output_folder.h"
#include "report/report_log.h"

namespace zemlo {

namespace {

void create_folder(const velkut::path_t& folder, ReportLog& log) {
  if (!velkut::create_directory(folder)) log.failed_to_create_folder(folder.as_string(false));
}

// True only when every byte reached the disk's page cache and the file closed.
bool write_whole_file(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

// "../resource/zemlo_html_template" beside the folder of the program file.
// Found from the file that holds this code rather than from the running
// executable (as collect finds the launcher): the same folder while the report
// is linked into zemloclient, and still the right one for a program that
// links the report library from elsewhere.
velkut::path_t installed_template_dir() {
  static const char anchor = 0;  // any object inside the program file
  return velkut::stdpaths::get_module_dir(&anchor)
      .append("../resource/zemlo_html_template")
      .normalize();
}

}  // namespace

int write_html_report(const Block& root, const std::string& result_file,
                      const std::string& output_folder, const velkut::path_t& template_dir,
                      std::ostream& out) {
  if (clean_output_folder(output_folder, result_file) != CleanResult::Clean) {
    out << "Failed to clean output folder\n";
    return 3;
  }
  ReportLog log(out);
  const velkut::path_t output(output_folder);
  create_folder(output, log);
  // A report without pages still has its pictures and data: the copy's
  // result is not a reason to stop.
  velkut::copy_directory(template_dir, output);

  const velkut::path_t hmaps = velkut::join(output, "hmaps");
  create_folder(hmaps, log);
  init_image_handlers();
  ImageNameTable names;
  write_map_images(root, hmaps, names, log);
  write_combined_images(root, hmaps, log);

  const std::string data_js = make_data_js(root, names);
  const velkut::path_t js = velkut::join(output, "js");
  create_folder(js, log);
  const std::string data_js_path = velkut::join(js, "data.js").as_string(false);
  if (!write_whole_file(data_js_path, data_js)) log.failed_to_write_file(data_js_path);

  return log.any_failure() ? 1 : 0;
}

int run_html(const std::string& result_file, const std::string& output_folder) {
  Block root;
  if (!load_result_file(root, result_file)) {
    std::cout << "Failed to load file: " << result_file << "\n";
    return 1;
  }
  const int status =
      write_html_report(root, result_file, output_folder, installed_template_dir(), std::cout);
  std::cout.flush();
  return status;
}

}  // namespace zemlo
