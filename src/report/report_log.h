// Where the html command reports what went wrong while it builds a report.
//
// A report is built as far as it can be: a picture or file that cannot be
// written is reported in one line on the command's stream and the work goes
// on; the command's status then tells that the report is incomplete.
#pragma once

#include <ostream>
#include <string>

namespace zemlo {

class ReportLog {
 public:
  explicit ReportLog(std::ostream& out) : out_(out) {}

  void failed_to_create_folder(const std::string& path) { fail("Failed to create folder: ", path); }
  void failed_to_save_picture(const std::string& path) { fail("Failed to save picture: ", path); }
  void failed_to_write_file(const std::string& path) { fail("Failed to write file: ", path); }
  // Not a failure: the report is complete apart from what the line names.
  void warn(const std::string& line) { out_ << line << '\n'; }

  bool any_failure() const { return any_failure_; }

 private:
  void fail(const char* what, const std::string& path) {
    out_ << what << path << '\n';
    any_failure_ = true;
  }

  std::ostream& out_;
  bool any_failure_ = false;
};

}  // namespace zemlo
