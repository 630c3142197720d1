// Deciding whether a new report may take the place of what is at the html
// command's output path. Nothing here removes anything.
#pragma once

#include <string>

namespace zemlo {

struct PlaceCheck {
  bool allowed = false;
  std::string reason;  // when refused: why, as a sentence for standard error
};

// True when removing what is at `output` would take with it the file
// `result_file`, the current folder, the home folder or the root folder. A
// symbolic link at `output` loses nothing: only the link would go.
bool removal_would_lose_data(const std::string& output, const std::string& result_file);

// Whether the report may replace what is at `output`. Allowed: nothing there,
// a symbolic link (only the link goes, never what it points to), an empty
// folder, or a folder an earlier report left (it holds "hmaps/" or
// "js/data.js") of which every entry can be removed. Refused: an empty name, a
// name ending in "." or "..", a file, any other folder, and whatever
// removal_would_lose_data protects.
PlaceCheck check_output_place(const std::string& output, const std::string& result_file);

}  // namespace zemlo
