// Building a report beside its final place and moving it there when complete.
//
// The new report is written into a fresh hidden folder next to the output
// folder, ".<name>.zemlo-new-XXXXXX", and swapped into place in one rename
// once it is complete. An interrupted or failed run therefore leaves the
// previous report whole; what was at the output path is removed only after
// the new report has taken its place. Interrupted by SIGINT, SIGTERM or
// SIGHUP, the process removes the hidden folder before it ends.
#pragma once

#include <optional>
#include <string>

namespace zemlo {

class StagedFolder {
 public:
  // Creates the missing parent folders of `final_path` and the hidden folder
  // beside it. Empty, with `error` set, when that is not possible.
  static std::optional<StagedFolder> create(const std::string& final_path, std::string& error);

  StagedFolder(StagedFolder&& other) noexcept;
  StagedFolder& operator=(StagedFolder&&) = delete;
  // Removes the hidden folder unless install() moved it into place.
  ~StagedFolder();

  // Where the report is written.
  const std::string& path() const { return path_; }

  // Moves the staged folder to the final path, replacing what is there (a
  // folder, or a symbolic link, of which only the link goes). False, with
  // `error` set, when the move failed: then nothing at the final path changed.
  // `leftover` is set when the move succeeded but what it replaced could not
  // be removed completely; it names where that remains.
  bool install(std::string& error, std::string& leftover);

 private:
  StagedFolder(std::string final_path, std::string path)
      : final_(std::move(final_path)), path_(std::move(path)) {}

  std::string final_;
  std::string path_;
  bool installed_ = false;
};

}  // namespace zemlo
