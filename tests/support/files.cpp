/*
 * Gives tests a scratch folder that lives as long as an object, and reads and writes files whole,
 * in binary mode. Both folder walks collect into a std::set, so their results are sorted and do
 * not depend on the order in which the file system lists entries. The fingerprint gets the content
 * it hashes from read_file.
 */
#include "support/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace zemlo::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zemlo_test_XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so pattern then holds the real name. On failure path_
  // stays empty, which tells the destructor to remove nothing.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder";
    return;
  }
  path_ = fs::canonical(pattern).string();
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::error_code ignored;
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent, ignored);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::set<std::string> files_below(const std::string& folder) {
  std::set<std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), folder).string());
  }
  return files;
}

std::string fingerprint(const std::string& folder) {
  std::ostringstream print;
  std::error_code ec;
  std::set<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::end(it);
       it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat st;
    // lstat describes a link itself, not its target, so even a dangling link gets a line.
    if (lstat(path.c_str(), &st) != 0) continue;
    std::string line = fs::relative(it->path(), folder).string() + " " +
                       std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " ";
    // std::hash promises equal results only within one run of a program, so fingerprints must not
    // be stored and compared later.
    if (S_ISREG(st.st_mode)) line += std::to_string(std::hash<std::string>{}(read_file(path)));
    if (S_ISLNK(st.st_mode)) line += fs::read_symlink(it->path()).string();
    lines.insert(line);
  }
  for (const std::string& line : lines) print << line << "\n";
  return print.str();
}

}  // namespace zemlo::testing
