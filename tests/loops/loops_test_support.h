// Helpers shared by the tests of src/loops: scratch folders, whole-file reads
// and writes, analysis databases built from SQL, and running the staged
// zemloclient.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zemlo::testing {

// A fresh folder under the system's temporary folder, removed with its
// content when the object goes away.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::string read_whole_file(const std::string& path);
void write_whole_file(const std::string& path, const std::string& content);

// Creates an SQLite database at `path` by running `sql`. Fails the current
// test when the SQL does not run.
void make_database(const std::string& path, const std::string& sql);

struct ClientRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the staged zemloclient with `args` (no shell in between) and collects
// its exit status and both output streams.
ClientRun run_client(const std::vector<std::string>& args);

}  // namespace zemlo::testing
