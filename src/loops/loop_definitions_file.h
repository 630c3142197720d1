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
#include <optional>
#include <string>
#include <vector>

#include "files/replacing_file.h"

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
  // A FIFO, a socket or a device at `path` (or at the end of a link from
  // it) is refused, with a line that says what it is, before anything is
  // created. A regular file is written beside the file it replaces and takes
  // its place only when close() succeeds (files/replacing_file.h: a symbolic
  // link stays a link and the file it leads to is replaced, with its mode
  // and, for root, its owner), so a run that stops early leaves the previous
  // file as it was. A file with several hard links, one in a folder that
  // takes no new file and a link that leads nowhere are written directly.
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
  std::string path_;  // as the caller gave it, for messages
  // The file written beside the one it replaces; none when writing directly.
  std::optional<files::ReplacingFile> replacement_;
  int write_error_ = 0;  // errno of the first write that failed
  std::string line_;
};

}  // namespace zemlo
