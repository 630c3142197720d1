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
  LoopDefinitionsFile() = default;
  ~LoopDefinitionsFile();
  LoopDefinitionsFile(const LoopDefinitionsFile&) = delete;
  LoopDefinitionsFile& operator=(const LoopDefinitionsFile&) = delete;

  // Creates the file at `path`, or readies an existing one to be replaced. On
  // failure writes "Filed to create loop definitions file: <path>" and the
  // system's reason to standard error and returns false; an existing file that cannot be opened for
  // writing is left untouched.
  //
  // A regular file is written under a temporary name in the same folder and
  // takes the place of `path` only when close() succeeds, so a run that stops
  // early leaves the previous file as it was (a symbolic link stays a link, and
  // its target is replaced; the new file keeps the old one's mode). Anything
  // else (a device, a pipe, a file with several hard links, a folder that
  // takes no new file) is written directly.
  bool create(const std::string& path);

  // Writes one group: the loop_begin line, one loop_end line per exit in the
  // given order, then the empty line.
  void write_loop_group(const std::string& module_path, uint64_t begin_address,
                        const std::vector<LoopExit>& exits, uint64_t loop_number);

  // Closes the file. When anything written since create() could not be
  // written out (a full disk, say), writes
  // "Failed to write loop definitions file: <path>" and the system's reason
  // to standard error and returns false: the file may be truncated and must not pass for complete.
  // The data is handed to the operating system, not synced to the disk.
  bool close();

  // Drops what was written: the temporary file is removed and the file at the
  // path stays as it was. A file written directly keeps what it got.
  void discard();

 private:
  void write_line(const char* keyword, const std::string& module_path, uint64_t address,
                  uint64_t loop_number);

  std::ofstream stream_;
  std::string path_;       // as the caller gave it, for messages
  std::string temporary_;  // empty when writing directly
  std::string target_;     // what the temporary file replaces
  int mode_ = 0;           // permissions of the file at close
  int owner_ = -1;         // owner and group of the replaced file, -1 for a new one
  int group_ = -1;
  int write_error_ = 0;  // errno of the first write that failed
  std::string line_;
};

}  // namespace zemlo
