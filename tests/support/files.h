// Temporary folders and whole-file reads and writes, for every test.
#pragma once

#include <set>
#include <string>

namespace zemlo::testing {

// A fresh folder under the system's temporary folder, removed with everything
// inside when it goes away. Its path has symbolic links resolved, as the
// program reports the folders it finds.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole content of `path`; "" when it cannot be read.
std::string read_file(const std::string& path);
// Replaces the content of `path` with `text`, making the folders on the way.
void write_file(const std::string& path, const std::string& text);
// Every file below `folder`, as paths relative to it.
std::set<std::string> files_below(const std::string& folder);
// Every entry below `folder` with its kind, owner, mode and content (files) or
// target (links): equal fingerprints mean nothing was touched.
std::string fingerprint(const std::string& folder);

}  // namespace zemlo::testing
