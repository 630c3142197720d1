// Clearing the place where a report is about to be written.
#pragma once

#include <string>

namespace zemlo {

enum class CleanResult {
  Clean,    // nothing is at the output path any more (or never was)
  Refused,  // removing it would destroy data the user never meant to give up
  Failed,   // the removal failed part way
};

// True when removing what is at `output` would take with it the file
// `result_file`, the current folder, the home folder or the root folder. A
// symbolic link at `output` loses nothing: only the link would go.
bool removal_would_lose_data(const std::string& output, const std::string& result_file);

// Removes whatever is at `output`, so the report starts from an empty place.
// A symbolic link there is removed as a link; its target is kept. Refuses,
// removing nothing, when `output` is or holds the file `result_file`, the
// current folder, the home folder or the root folder.
CleanResult clean_output_folder(const std::string& output, const std::string& result_file);

}  // namespace zemlo
