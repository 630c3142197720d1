#include "collect/collect.h"

#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "collect/process_runner.h"
#include "install/install_layout.h"

namespace fs = std::filesystem;

namespace zemlo {

namespace {

std::string environment_value(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

// The runtime library's path for each width goes into ORVANE_LIBQELNOTIFY64
// and ORVANE_LIBQELNOTIFY32: a program that wants the region annotations as a
// library loads it from there (dlopen does not search PATH). Both runtime
// folders also go in front of PATH, the 32-bit one first, as the launcher's
// interface has always had them; nothing relies on them there.
void prepare_environment(const InstallLayout& layout) {
  setenv("ORVANE_LIBQELNOTIFY64", layout.runtime_library_64.c_str(), 1);
  setenv("ORVANE_LIBQELNOTIFY32", layout.runtime_library_32.c_str(), 1);
  const std::string runtime_64 = layout.runtime_library_64.parent_path().string();
  setenv("PATH", (runtime_64 + ":" + environment_value("PATH")).c_str(), 1);
  const std::string runtime_32 = layout.runtime_library_32.parent_path().string();
  setenv("PATH", (runtime_32 + ":" + environment_value("PATH")).c_str(), 1);
}

// The launcher's command line. It is given the tool of each width as a file
// in that width's library folder ("-t64", "-t"), and takes only the folder:
// the choice between them is the launcher's, from the application's ELF
// class.
std::vector<std::string> launcher_words(const InstallLayout& layout, const fs::path& result_folder,
                                        const std::string& loop_definitions_file,
                                        int app_word_count, char** app_words) {
  std::vector<std::string> words = {
      layout.launcher.string(),
      "-logfile",
      (result_folder / "brax.log").string(),
      "-error_file",
      (result_folder / "brax_error.log").string(),
      "-t64",
      layout.tool_library_64.string(),
      "-t",
      layout.tool_library_32.string(),
      "-log",
      (result_folder / "zemlo.log").string(),
      "-tool",
      "zemlo",
      "-result",
      result_folder.string(),
  };
  // The loop definitions file and the application words are the user's own
  // text; the launcher and the application interpret them, so they are passed
  // on untouched.
  if (!loop_definitions_file.empty()) {
    words.push_back("-zca");
    words.push_back(loop_definitions_file);
  }
  words.push_back("--");
  for (int i = 0; i < app_word_count; ++i) words.push_back(app_words[i]);
  return words;
}

}  // namespace

int run_collect(const std::string& result_folder, const std::string& loop_definitions_file,
                int app_word_count, char** app_words) {
  // "collect --lines=yes results -- ./app" would make a folder named
  // "--lines=yes" and run without the option: the tool's options go in
  // VALGRIND_OPTS. Nothing is made or started.
  if (result_folder.starts_with("--")) {
    std::cerr << "zemloclient: collect: the result folder '" << result_folder
              << "' begins with --: the tool's options go in the environment, as in "
                 "VALGRIND_OPTS='--lines=yes' zemloclient collect results -- ./app; a folder "
                 "of that name is written ./"
              << result_folder << "\n";
    return kCollectUsageError;
  }
  const fs::path result_path(result_folder);
  // An existing folder is used as it is: earlier results in it are kept. A
  // folder that cannot be made shows in the launcher's own messages.
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(result_path, ec))) fs::create_directories(result_path, ec);
  std::cout << "Collecting data...\n";

  const InstallLayout layout = installed_layout();
  prepare_environment(layout);
  const int status = run_process(
      launcher_words(layout, result_path, loop_definitions_file, app_word_count, app_words));

  std::cout << "Collection complete.\n";
  return status;
}

}  // namespace zemlo
