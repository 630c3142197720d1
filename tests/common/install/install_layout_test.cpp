/*
 * Checks that the parts of an installation are derived from the program's folder alone. Each table
 * row gives a folder and the paths expected around it; the parameterized test puts the folder
 * through install_layout and builds the expected library files from the row's library folders. A
 * last test ties the running executable's folder to the installed layout.
 */
#include "install/install_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zemlo {
namespace {

namespace fs = std::filesystem;

// Every part of the layout around one program folder.
struct LayoutCase {
  // Both the input and an expected value: the layout must hand it back unchanged, doubled and
  // final slashes included.
  std::string program_folder;
  std::string launcher;
  std::string lib32;
  std::string lib64;
  std::string picture_module;
  std::string html_template;
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of LayoutCase;
// the quotes keep the empty folder visible.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << "'" << c.program_folder << "'"; }

class LayoutCases : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutCases, PartsAreSiblingsOfTheProgramFolder) {
  const LayoutCase& c = GetParam();
  const InstallLayout layout = install_layout(c.program_folder);
  // Compared as text, because std::filesystem paths that differ only in doubled slashes are equal,
  // which would hide a changed spelling.
  EXPECT_EQ(layout.program_folder.string(), c.program_folder);
  EXPECT_EQ(layout.launcher.string(), c.launcher);
  EXPECT_EQ(layout.lib32.string(), c.lib32);
  EXPECT_EQ(layout.lib64.string(), c.lib64);
  // The names collect gives the launcher and the runtime's variables.
  EXPECT_EQ(layout.tool_library_32.string(), c.lib32 + "/libubran.so");
  EXPECT_EQ(layout.tool_library_64.string(), c.lib64 + "/libubran.so");
  EXPECT_EQ(layout.runtime_library_32.string(), c.lib32 + "/runtime/libqelnotify.so");
  EXPECT_EQ(layout.runtime_library_64.string(), c.lib64 + "/runtime/libqelnotify.so");
  EXPECT_EQ(layout.picture_module.string(), c.picture_module);
  EXPECT_EQ(layout.html_template.string(), c.html_template);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LayoutCases,
    ::testing::Values(LayoutCase{"/opt/zemlo/bin", "/opt/zemlo/bin/brax", "/opt/zemlo/lib32",
                                 "/opt/zemlo/lib64", "/opt/zemlo/lib/zemloclient/zemlo_pictures.so",
                                 "/opt/zemlo/resource/zemlo_html_template"},
                      // The launcher keeps the folder's text; the rest is resolved.
                      LayoutCase{"/opt//zemlo/./bin/", "/opt//zemlo/./bin/brax", "/opt/zemlo/lib32",
                                 "/opt/zemlo/lib64", "/opt/zemlo/lib/zemloclient/zemlo_pictures.so",
                                 "/opt/zemlo/resource/zemlo_html_template"},
                      // A program in the root folder: ".." of "/" is "/".
                      LayoutCase{"/", "/brax", "/lib32", "/lib64",
                                 "/lib/zemloclient/zemlo_pictures.so",
                                 "/resource/zemlo_html_template"},
                      // No folder known: relative names, which the picture module's loader
                      // refuses.
                      LayoutCase{"", "brax", "../lib32", "../lib64",
                                 "../lib/zemloclient/zemlo_pictures.so",
                                 "../resource/zemlo_html_template"}));

// canonical follows the /proc link to the real file, so a test started through a symbolic link
// expects the folder of its target.
TEST(RunningProgramFolder, IsTheTestsOwnWithLinksResolved) {
  EXPECT_EQ(running_program_folder(), fs::canonical("/proc/self/exe").parent_path());
  EXPECT_EQ(installed_layout().lib64, install_layout(running_program_folder()).lib64);
}

}  // namespace
}  // namespace zemlo
