// Where the html command reports what went wrong while it builds a report.
//
// A report is built as far as it can be: a picture or file that cannot be
// written is reported in one line on the command's stream and the work goes
// on; the command's status then tells that the report is incomplete. A
// failure that every later write would meet alike (a full disk, a quota, a
// read-only file system, an I/O error) stops the work instead: it is the
// last line, and its system reason is kept for the command to say once.
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

namespace zemlo {

// Whether a write that failed with `error` (an errno) tells that every later
// write would fail too.
inline bool stops_every_write(int error) {
  return error == ENOSPC || error == EDQUOT || error == EROFS || error == EIO;
}

class ReportLog {
 public:
  explicit ReportLog(std::ostream& out) : out_(out) {}
  // The report is being written in `written_in` and will end up at
  // `shown_as`: lines name the paths of the final place.
  ReportLog(std::ostream& out, std::string written_in, std::string shown_as)
      : out_(out), written_in_(std::move(written_in)), shown_as_(std::move(shown_as)) {}

  // `error` is the errno of the call that failed; 0 when there is none (a
  // picture that could not be drawn).
  void failed_to_create_folder(const std::string& path, int error = errno) {
    fail("Failed to create folder: ", path, error);
  }
  void failed_to_save_picture(const std::string& path, int error = errno) {
    fail("Failed to save picture: ", path, error);
  }
  void failed_to_write_file(const std::string& path, int error = errno) {
    fail("Failed to write file: ", path, error);
  }
  // Not a failure: the report is complete apart from what the line names.
  void warn(const std::string& line) {
    if (!stopped()) out_ << line << '\n';
  }

  bool any_failure() const { return any_failure_; }
  // Whether the work should stop: a write failed for a reason that every
  // later write would meet.
  bool stopped() const { return !reason_.empty(); }
  // That failure, "<path>: <system reason>" with the path as the lines show
  // it; empty while there is none.
  const std::string& reason() const { return reason_; }

 private:
  // Nothing is said after the failure that stopped the work.
  void fail(const char* what, const std::string& path, int error) {
    if (stopped()) return;
    out_ << what << shown(path) << '\n';
    any_failure_ = true;
    if (stops_every_write(error)) reason_ = shown(path) + ": " + std::strerror(error);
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
  std::string reason_;
};

}  // namespace zemlo
