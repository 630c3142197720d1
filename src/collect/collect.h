// The `collect` command: runs an application under the instrumentation
// launcher.
#pragma once

#include <string>

namespace zemlo {

// `app_words` holds `app_word_count` pointers: the application's path, then its
// arguments (none when the count is 0).
int run_collect(const std::string& result_folder, const std::string& loop_definitions_file,
                int app_word_count, char** app_words);

}  // namespace zemlo
