// Where the parts of an installation are. Everything zemloclient starts,
// loads or copies is found relative to the folder that holds the running
// program, never on PATH:
//
//   <prefix>/bin/zemloclient, <prefix>/bin/brax
//   <prefix>/lib64/, <prefix>/lib32/   the tool for 64-bit and 32-bit programs,
//                                      and runtime/libqelnotify.so in each
//   <prefix>/lib/zemloclient/zemlo_pictures.so   plothmap and html
//   <prefix>/resource/zemlo_html_template/       the report pages
//
// The build stages the same tree in build/stage, and the Debian package puts
// it under /usr/lib/zemloclient.
#pragma once

#include <filesystem>

namespace zemlo {

struct InstallLayout {
  // The folder of the program (bin), symbolic links resolved; empty when it
  // cannot be found, and every path below is then relative.
  std::filesystem::path program_folder;
  // program folder + "brax", as it is (the launcher's path is not normalised).
  std::filesystem::path launcher;
  // The library folders, ".." resolved: siblings of the program folder.
  std::filesystem::path lib32;
  std::filesystem::path lib64;
  // <lib>/libubran.so: the name collect gives the launcher for the tool of
  // each width. No such file exists; the launcher takes only its folder and
  // finds zemlo-amd64-linux or zemlo-x86-linux there.
  std::filesystem::path tool_library_32;
  std::filesystem::path tool_library_64;
  // <lib>/runtime/libqelnotify.so: the region annotations as a library.
  std::filesystem::path runtime_library_32;
  std::filesystem::path runtime_library_64;
  // The picture module and the report template, ".." resolved.
  std::filesystem::path picture_module;
  std::filesystem::path html_template;
};

// The layout around `program_folder`.
InstallLayout install_layout(const std::filesystem::path& program_folder);

// The folder that holds the running executable, symbolic links resolved;
// empty when the system does not say.
std::filesystem::path running_program_folder();

// The layout around the running program. Code that runs in the picture module
// gets the program's layout too, not one around the module.
InstallLayout installed_layout();

}  // namespace zemlo
