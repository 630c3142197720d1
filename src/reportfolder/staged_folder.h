// Building a report beside its final place and moving it there when complete.
//
// The new report is written into a fresh hidden folder next to the output
// folder, ".<name>.zemlo-new-XXXXXX", and swapped into place in one rename
// once it is complete. An interrupted or failed run therefore leaves the
// previous report whole; what was at the output path is removed only after
// the new report has taken its place, and only once it is confirmed to be
// what was judged replaceable before the run. Interrupted by SIGINT, SIGTERM
// or SIGHUP, the process removes the hidden folder before it ends.
//
// A mount point cannot be renamed: there the hidden folder is made inside it,
// ".zemlo-new-XXXXXX", and its entries are moved into the mount point.
#pragma once

#include <optional>
#include <string>

#include "reportfolder/output_folder.h"

namespace zemlo {

class StagedFolder {
 public:
  // Creates the missing parent folders of `final_path` and the hidden folder
  // beside it (inside it when `inside`), with the mode a plain mkdir gives.
  // Empty, with `error` set, when that is not possible.
  static std::optional<StagedFolder> create(const std::string& final_path, bool inside,
                                            std::string& error);

  StagedFolder(StagedFolder&& other) noexcept;
  StagedFolder& operator=(StagedFolder&&) = delete;
  // Removes the hidden folder unless install() moved it into place or kept it.
  ~StagedFolder();

  // Where the report is written.
  const std::string& path() const { return path_; }

  // Puts the staged folder in the place of what `judged` found at the final
  // path, once it is confirmed to be still there and replaceable (a link, of
  // which only the link goes; a folder; the entries of a mount point). False,
  // with `error` set, when it did not: then nothing at the final path changed,
  // and when what is there changed during the run the new report is kept
  // under its hidden name, which `error` names. `leftover` is set when the
  // move succeeded but what it replaced could not be removed completely; it
  // names where that remains.
  bool install(const PlaceCheck& judged, const ReportShape& shape, std::string& error,
               std::string& leftover);

 private:
  StagedFolder(std::string final_path, std::string path)
      : final_(std::move(final_path)), path_(std::move(path)) {}

  bool install_beside(const PlaceCheck& judged, const ReportShape& shape, std::string& error,
                      std::string& old_place, std::string& leftover);
  bool install_inside(const PlaceCheck& judged, const ReportShape& shape, std::string& error,
                      std::string& old_place);
  // Leaves the new report where it is; false with `error` saying why and where.
  bool keep(const std::string& why, std::string& error);

  std::string final_;
  std::string path_;
  bool done_ = false;  // installed or kept: nothing to remove at the end
};

}  // namespace zemlo
