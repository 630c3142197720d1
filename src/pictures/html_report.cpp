#include "pictures/html_report.h"

#include <sys/stat.h>

#include <iostream>

#include "images/hit_map_image.h"
#include "install/install_layout.h"
#include "model/result_file.h"
#include "pagedata/block_json.h"
#include "pagedata/figures_js.h"
#include "pagedata/image_names.h"
#include "pagedata/objects_js.h"
#include "pagedata/page_data.h"
#include "pictures/combined_image.h"
#include "pictures/map_images.h"
#include "reportfolder/report_files.h"
#include "reportfolder/report_folder.h"
#include "reportfolder/report_log.h"

namespace fs = std::filesystem;

namespace zemlo {

namespace {

// Writes the whole report into the folder `output`, which is created if
// missing; lines name paths as `log` shows them.
void write_report_files(const ResultFile& file, const fs::path& output,
                        const fs::path& template_dir, const ReportShape& shape, ReportLog& log) {
  // Each step stops the report when it could not write something.
  const Block& root = file.root();
  start_report(output, template_dir, shape, log);
  if (log.stopped()) return;

  const fs::path hmaps = output / "hmaps";
  create_report_folder(hmaps, log);
  if (log.stopped()) return;
  init_image_handlers();
  // Every per-map picture, then every combined one.
  ImageNameTable names;
  write_map_images(file, root, hmaps, names, log);
  if (log.stopped()) return;
  write_combined_images(file, root, hmaps, log);
  if (log.stopped()) return;

  const fs::path js = output / "js";
  create_report_folder(js, log);
  if (log.stopped()) return;
  write_tree_files(root, names, js, log);
  if (log.stopped()) return;
  write_block_maps_files(file, root, js / "maps", log);
  if (log.stopped()) return;
  write_figures_js(root, file.records(), js, log);
  write_objects_js(root, file.records(), js, log);
}

bool is_folder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int write_html_report(const ResultFile& file, const std::string& result_file,
                      const std::string& output_folder, const fs::path& template_dir,
                      std::ostream& out, std::ostream& err) {
  const ReportShape shape(template_dir.string());
  return write_report_folder(output_folder, {result_file}, shape, out, err,
                             [&](const fs::path& folder, ReportLog& log) {
                               write_report_files(file, folder, template_dir, shape, log);
                             });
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
