#include "driver/picture_module.h"

#include <dlfcn.h>

#include <iostream>

#include "install/install_layout.h"
#include "pictures/picture_module_abi.h"

namespace zemlo {

namespace {

// Loads the module once and finds `symbol` in it; null, with a line on
// standard error, when either fails. The module stays loaded until the
// process ends.
void* find_in_module(const char* symbol) {
  const std::string path = installed_layout().picture_module.string();
  // Without the program's own folder the name would be taken from the
  // current folder, and a module found there is not ours to run.
  if (path.empty() || path[0] != '/') {
    std::cerr << "zemloclient: cannot find the folder of this program, so not its picture module"
                 " either\n";
    return nullptr;
  }
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    std::cerr << "zemloclient: cannot load the picture module " << path << ": "
              << (why ? why : "unknown error") << "\n";
    return nullptr;
  }
  void* function = dlsym(module, symbol);
  if (function == nullptr) {
    std::cerr << "zemloclient: the picture module " << path << " does not match this program ("
              << symbol << " is missing)\n";
  }
  return function;
}

}  // namespace

int run_plothmap_module(const std::string& result_file, uint64_t block_id, int32_t addr_size,
                        const std::string& output_file) {
  auto run = reinterpret_cast<zemlo_pictures_plothmap_fn>(find_in_module(ZEMLO_PICTURES_PLOTHMAP));
  if (run == nullptr) return 1;
  return run(result_file.c_str(), block_id, addr_size, output_file.c_str());
}

int run_html_module(const std::string& result_file, const std::string& output_folder) {
  auto run = reinterpret_cast<zemlo_pictures_html_fn>(find_in_module(ZEMLO_PICTURES_HTML));
  if (run == nullptr) return 1;
  return run(result_file.c_str(), output_folder.c_str());
}

}  // namespace zemlo
