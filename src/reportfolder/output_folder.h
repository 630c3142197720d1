// Deciding whether a new report may take the place of what is at the html
// command's output path, and confirming at the swap that what is there is
// still what was judged. Nothing here removes anything, and no link is
// followed below the output path.
#pragma once

#include <string>

#include "reportfolder/file_identity.h"
#include "reportfolder/report_files.h"

namespace zemlo {

enum class PlaceKind {
  Nothing,          // nothing at the path
  Link,             // a symbolic link: only the link goes, never what it points to
  EmptyFolder,      // an empty folder
  Report,           // a folder an earlier report left
  EmptyMountPoint,  // a mount point with nothing in it (a container's volume)
  MountedReport,    // a mount point holding an earlier report
};

struct PlaceCheck {
  bool allowed = false;
  std::string reason;  // when refused: why, as a sentence for standard error
  PlaceKind kind = PlaceKind::Nothing;
  FileIdentity identity;  // of what is at the path, unless kind is Nothing

  // A mount point cannot be moved: the report's entries go into it instead.
  bool is_mount_point() const {
    return kind == PlaceKind::EmptyMountPoint || kind == PlaceKind::MountedReport;
  }
  // Whether there is something a report that could not be written completely
  // must leave as it is: an earlier report, or a link.
  bool holds_previous_report() const {
    return kind == PlaceKind::Link || kind == PlaceKind::Report || kind == PlaceKind::MountedReport;
  }
};

// True when removing what is at `output` would take with it the file
// `result_file`, the current folder, the home folder or the root folder. A
// symbolic link at `output` loses nothing: only the link would go.
bool removal_would_lose_data(const std::string& output, const std::string& result_file);

// Whether the report may replace what is at `output`. Allowed: nothing there,
// a symbolic link, an empty folder, or a report folder (one with the marker
// file, or one that holds hmaps/ or js/data.js and nothing html does not
// write) of which every entry can be removed and none is a mount point; the
// output itself may be a mount point. Refused: an empty name, a name ending
// in "." or "..", a file, any other folder, and whatever
// removal_would_lose_data protects.
PlaceCheck check_output_place(const std::string& output, const std::string& result_file,
                              const ReportShape& shape);

// Whether `path` is still what `judged` found at the output path (the same
// entry, and a folder still empty or still a report that can be removed):
// empty when it is, otherwise why not. `path` is the output path, or where
// the swap moved what was there. `skip` names an entry at the top of a mount
// point that is passed over (the new report being moved in).
std::string confirm_place(const std::string& path, const PlaceCheck& judged,
                          const ReportShape& shape, const std::string& skip = "");

}  // namespace zemlo
