// Where the html command reports what went wrong while it builds a report.
//
// A report is built as far as it can be: a picture or file that cannot be
// written is reported in one line on the command's stream and the work goes
// on; the command's status then tells that the report is incomplete.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace zemlo {

class ReportLog {
 public:
  explicit ReportLog(std::ostream& out) : out_(out) {}
  // The report is being written in `written_in` and will end up at
  // `shown_as`: lines name the paths of the final place.
  ReportLog(std::ostream& out, std::string written_in, std::string shown_as)
      : out_(out), written_in_(std::move(written_in)), shown_as_(std::move(shown_as)) {}

  void failed_to_create_folder(const std::string& path) { fail("Failed to create folder: ", path); }
  void failed_to_save_picture(const std::string& path) { fail("Failed to save picture: ", path); }
  void failed_to_write_file(const std::string& path) { fail("Failed to write file: ", path); }
  // Not a failure: the report is complete apart from what the line names.
  void warn(const std::string& line) { out_ << line << '\n'; }

  bool any_failure() const { return any_failure_; }

 private:
  void fail(const char* what, const std::string& path) {
    out_ << what << shown(path) << '\n';
    any_failure_ = true;
  }

  std::string shown(const std::string& path) const {
    if (written_in_.empty() || path.compare(0, written_in_.size(), written_in_) != 0) return path;
    std::string rest = path.substr(written_in_.size());
    if (rest.empty()) return shown_as_;
    if (rest[0] != '/') return path;
    return (std::filesystem::path(shown_as_) / rest.substr(1)).string();
  }

  std::ostream& out_;
  std::string written_in_;
  std::string shown_as_;
  bool any_failure_ = false;
};

}  // namespace zemlo
