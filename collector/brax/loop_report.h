// The loop definitions file as brax sees it: read before the run with the
// tool's own reader (collector/tool/zm_loopfile.c), so that a file that is
// no loop file is refused before the program runs, and, after the run, the
// loops it names that no process of the run watched or ran.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "run_list.h"

struct ZmLoopFile;

namespace brax {

class LoopFile {
 public:
  LoopFile();
  ~LoopFile();
  LoopFile(const LoopFile&) = delete;
  LoopFile& operator=(const LoopFile&) = delete;

  // Whether `path` can be read and holds a loop line, reading only up to
  // the first one. False when it cannot be read (`problem` then says why:
  // it is no regular file, it is too large, or the system's reason);
  // `first_bad_line` is then 0, or the line that shows the file is not a
  // loop definitions file.
  static bool check(const std::string& path, unsigned& first_bad_line, std::string& problem);

  // Reads the whole file (it can take a second for a million loops, so
  // brax does it while the program runs). False when it cannot be read.
  bool read(const std::string& path);

  size_t modules() const;
  size_t loops() const;

  // Lines for standard error: each module of the file that no process
  // loaded (followed by the loaded modules whose file names come closest),
  // and each loop that begins in a loaded module but ran in no
  // process; at most `limit` of each, then how many more.
  std::vector<std::string> unused(const RunList& run, size_t limit) const;

 private:
  std::unique_ptr<ZmLoopFile> file_;
};

}  // namespace brax
