// The `html` command: turns a result file into a static report folder.
#pragma once

#include <string>

namespace zemlo {

int run_html(const std::string& result_file, const std::string& output_folder);

}  // namespace zemlo
