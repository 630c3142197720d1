// The loop definitions file: for one function, each loop's begin address and
// the addresses where execution leaves it, for the instrumentation tool.
//
//   loop_begin "<module path>" 0x<begin address> <loop number>
//   loop_end "<module path>" 0x<exit address> <loop number>
//   <empty line>
//
// Addresses and loop numbers are lowercase hexadecimal; module paths are
// written between double quotes exactly as given.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace zemlo {

// One place where execution leaves a loop.
struct LoopExit {
  std::string module_path;
  uint64_t address = 0;

  bool operator==(const LoopExit&) const = default;
};

class LoopDefinitionsFile {
 public:
  // Creates (or truncates) the file at `path`. On failure writes
  // "Filed to create loop definitions file: <path>" to standard error and
  // returns false; an existing file that cannot be opened is left untouched.
  bool create(const std::string& path);

  // Writes one group: the loop_begin line, one loop_end line per exit in the
  // given order, then the empty line.
  void write_loop_group(const std::string& module_path, uint64_t begin_address,
                        const std::vector<LoopExit>& exits, uint64_t loop_number);

  // Closes the file. When anything written since create() could not be
  // written out (a full disk, say), writes
  // "Failed to write loop definitions file: <path>" to standard error and
  // returns false: the file may be truncated and must not pass for complete.
  // The data is handed to the operating system, not synced to the disk.
  bool close();

 private:
  void write_line(const char* keyword, const std::string& module_path, uint64_t address,
                  uint64_t loop_number);

  std::ofstream stream_;
  std::string path_;
  std::string line_;
};

}  // namespace zemlo
