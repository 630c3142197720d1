#include "collect/collect.h"

#include <iostream>
#include <string>
#include <vector>

#include "collect/process_runner.h"
#include "platform/velkut/velkut.h"

namespace zemlo {

namespace {

// Where the launcher and the libraries it loads are installed, relative to the
// folder of the running zemloclient.
struct InstallationLayout {
  velkut::path_t launcher;
  velkut::path_t tool_library_32;
  velkut::path_t tool_library_64;
  velkut::path_t runtime_library_32;
  velkut::path_t runtime_library_64;
};

InstallationLayout find_installation() {
  const velkut::path_t program_folder = velkut::stdpaths::get_executable_dir();
  velkut::path_t lib32 = velkut::join(program_folder, "../lib32");
  lib32.normalize();
  velkut::path_t lib64 = velkut::join(program_folder, "../lib64");
  lib64.normalize();

  InstallationLayout layout;
  layout.launcher = velkut::join(program_folder, "brax");
  layout.tool_library_32 = velkut::join(lib32, "libubran.so");
  layout.tool_library_64 = velkut::join(lib64, "libubran.so");
  layout.runtime_library_32 = velkut::join(lib32, "runtime/libqelnotify.so");
  layout.runtime_library_64 = velkut::join(lib64, "runtime/libqelnotify.so");
  return layout;
}

// The launcher picks the 32-bit or 64-bit runtime to suit the application, so
// both are named and both runtime folders go in front of PATH, the 32-bit one
// first.
void prepare_environment(const InstallationLayout& layout) {
  velkut::set_environ_value("ORVANE_LIBQELNOTIFY64", layout.runtime_library_64.as_string(true));
  velkut::set_environ_value("ORVANE_LIBQELNOTIFY32", layout.runtime_library_32.as_string(true));
  velkut::set_environ_value(
      "PATH", layout.runtime_library_64.get_branch() + ":" + velkut::get_environ_value("PATH"));
  velkut::set_environ_value(
      "PATH", layout.runtime_library_32.get_branch() + ":" + velkut::get_environ_value("PATH"));
}

std::vector<std::string> launcher_words(const InstallationLayout& layout,
                                        const velkut::path_t& result_folder,
                                        const std::string& loop_definitions_file,
                                        int app_word_count, char** app_words) {
  std::vector<std::string> words = {
      layout.launcher.as_string(true),
      "-logfile",
      velkut::join(result_folder, "brax.log").as_string(true),
      "-error_file",
      velkut::join(result_folder, "brax_error.log").as_string(true),
      "-t64",
      layout.tool_library_64.as_string(true),
      "-t",
      layout.tool_library_32.as_string(true),
      "-log",
      velkut::join(result_folder, "zemlo.log").as_string(true),
      "-tool",
      "zemlo",
      "-result",
      result_folder.as_string(true),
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
  const velkut::path_t result_path(result_folder);
  // An existing folder is used as it is: earlier results in it are kept.
  if (!velkut::path_t::exists(result_path.as_string(false))) {
    velkut::create_directory(result_path);
  }
  std::cout << "Collecting data...\n";

  const InstallationLayout layout = find_installation();
  prepare_environment(layout);
  const int status = run_process(
      launcher_words(layout, result_path, loop_definitions_file, app_word_count, app_words));

  std::cout << "Collection complete.\n";
  return status;
}

}  // namespace zemlo
