#include "install/install_layout.h"

#include <system_error>

namespace fs = std::filesystem;

namespace zemlo {

namespace {

// `folder` + `tail` with "." and ".." resolved on the text alone (the disk is
// not asked), without a trailing separator.
fs::path resolved(const fs::path& folder, const fs::path& tail) {
  std::string text = (folder / tail).lexically_normal().string();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

InstallLayout install_layout(const fs::path& program_folder) {
  InstallLayout layout;
  layout.program_folder = program_folder;
  layout.launcher = program_folder / "brax";
  layout.lib32 = resolved(program_folder, "../lib32");
  layout.lib64 = resolved(program_folder, "../lib64");
  layout.tool_library_32 = layout.lib32 / "libubran.so";
  layout.tool_library_64 = layout.lib64 / "libubran.so";
  layout.runtime_library_32 = layout.lib32 / "runtime/libqelnotify.so";
  layout.runtime_library_64 = layout.lib64 / "runtime/libqelnotify.so";
  layout.picture_module = resolved(program_folder, "../lib/zemloclient/zemlo_pictures.so");
  layout.html_template = resolved(program_folder, "../resource/zemlo_html_template");
  return layout;
}

fs::path running_program_folder() {
  // The kernel's link names the running program by its absolute path, and
  // reading the link needs no permission on the folders it names.
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  const fs::path file = ec ? fs::path("/proc/self/exe") : exe;
  fs::path real = fs::canonical(file, ec);
  if (ec) {
    // canonical needs to look at every folder on the way, which a user may
    // not be allowed to (a program run by another user from a private
    // folder). An absolute path the kernel gave is already free of links to
    // the file itself: use it as it is.
    if (!file.is_absolute()) return {};
    real = file.lexically_normal();
  }
  return real.parent_path();
}

InstallLayout installed_layout() { return install_layout(running_program_folder()); }

}  // namespace zemlo
