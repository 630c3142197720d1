#include "reportfolder/report_folder.h"

#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <system_error>

#include "reportfolder/output_folder.h"
#include "reportfolder/staged_folder.h"

namespace fs = std::filesystem;

namespace zemlo {

namespace {

// Creates `folder` and the folders above it that are missing; true when it is
// a folder afterwards, and otherwise `error` says why.
bool make_folder(const fs::path& folder, std::error_code& error) {
  fs::create_directories(folder, error);
  return fs::is_directory(folder, error);
}

// True only when every byte reached the disk's page cache and the file closed.
bool write_whole_file(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

bool anything_at(const std::string& path) {
  std::string text = path;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  struct stat st;
  return lstat(text.c_str(), &st) == 0;
}

// The verdict on the output path: it must be replaceable without losing any
// of the inputs.
PlaceCheck check_place(const std::string& output_folder, const std::vector<std::string>& inputs,
                       const ReportShape& shape) {
  PlaceCheck place = check_output_place(output_folder, inputs.empty() ? "" : inputs[0], shape);
  for (size_t i = 1; place.allowed && i < inputs.size(); ++i) {
    PlaceCheck other = check_output_place(output_folder, inputs[i], shape);
    if (!other.allowed) place = std::move(other);
  }
  return place;
}

// The system's reason for the failure that stopped the report, once.
void say_reason(const ReportLog& log, std::ostream& out, std::ostream& err) {
  if (!log.stopped()) return;
  out.flush();
  err << "zemloclient: " << log.reason() << "\n";
}

}  // namespace

void create_report_folder(const fs::path& folder, ReportLog& log) {
  std::error_code error;
  if (!make_folder(folder, error)) log.failed_to_create_folder(folder.string(), error.value());
}

void start_report(const fs::path& folder, const fs::path& template_dir, const ReportShape& shape,
                  ReportLog& log) {
  create_report_folder(folder, log);
  const std::string marker = (folder / kReportMarkerName).string();
  if (!write_whole_file(marker, kReportMarkerText)) log.failed_to_write_file(marker);
  if (log.stopped()) return;
  // A missing template is no failure: what the copy failed to make is.
  std::error_code copy_error;
  fs::copy(template_dir, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
           copy_error);
  shape.check_template_copy(folder.string(), log, copy_error.value());
}

int write_report_folder(const std::string& output_folder, const std::vector<std::string>& inputs,
                        const ReportShape& shape, std::ostream& out, std::ostream& err,
                        const ReportContents& contents) {
  const PlaceCheck place = check_place(output_folder, inputs, shape);
  if (!place.allowed) {
    out << "Failed to clean output folder\n";
    out.flush();
    err << "zemloclient: " << place.reason << "\n";
    return kOutputPlaceRefused;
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
    contents(output_folder, log);
    say_reason(log, out, err);
    return log.any_failure() ? 1 : 0;
  }
  ReportLog log(out, staged->path(), output_folder);
  contents(staged->path(), log);
  say_reason(log, out, err);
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

}  // namespace zemlo
