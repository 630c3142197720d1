// The `collect` command: runs an application under the instrumentation
// launcher.
#pragma once

#include <string>

namespace zemlo {

// The status for a command line collect cannot run, as when no application
// is given.
inline constexpr int kCollectUsageError = 2;

// `app_words` holds `app_word_count` pointers: the application's path, then its
// arguments (none when the count is 0). A result folder that begins with
// "--" (a tool option put before it) is refused with kCollectUsageError.
int run_collect(const std::string& result_folder, const std::string& loop_definitions_file,
                int app_word_count, char** app_words);

}  // namespace zemlo
