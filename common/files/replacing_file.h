// Writing a file beside the one it replaces and renaming it into place when
// it is complete: a reader never sees half a file, and a run that stops early
// (a full disk, an error, a signal) leaves the previous file as it was.
//
// The one policy of every output written this way:
// - Place: the new file is made as ".<name>.XXXXXX" (mkostemp: never an
//   existing name, never through a link) in the folder of the file it
//   replaces, so that the rename stays within one file system.
// - Links: a symbolic link at the path is refused, unless the caller follows
//   it (an output whose established behaviour is to write through a link);
//   then the file at its end is replaced in its own folder and the link
//   stays as it is. Whatever is at the path must be nothing or a regular file
//   (files/output_place.h says why anything else is refused).
// - Permission: an existing file is replaced only when this process could
//   write it in place (a read-only file stays as it is).
// - Mode: a new file gets what the umask allows of read and write for all
//   (0666), as any program's new file; a replacement gets the permission bits
//   of the file it replaces, without set-user-id and set-group-id.
// - Owner: a new file is this process's; a replacement keeps the replaced
//   file's owner and group where this process may give them (as root) and is
//   this process's otherwise.
// - Names: a file with several hard links is replaced at this name only; the
//   other names keep the previous content.
// - The temporary file is removed on every path that does not rename it.
#pragma once

#include <optional>
#include <string>

#include "files/output_place.h"

namespace zemlo::files {

class ReplacingFile {
 public:
  // Readies the replacement of what is at `path`: a new temporary file
  // beside it, open for writing. Empty with `problem` set (a sentence such as
  // "out is a FIFO, not a regular file" or "cannot create a file in dir:
  // Permission denied") and `error` the errno (0 when the path is refused by
  // the rule) when that is not possible; nothing is created then.
  static std::optional<ReplacingFile> create(const std::string& path, Links links,
                                             std::string& problem, int& error);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  ReplacingFile(const ReplacingFile&) = delete;
  // Removes the temporary file unless commit() renamed it.
  ~ReplacingFile();

  // The temporary file: its descriptor and its path.
  int fd() const { return fd_; }
  const std::string& temporary() const { return temporary_; }
  // What the temporary file replaces (the end of a followed link).
  const std::string& target() const { return target_; }

  // Closes the temporary file, gives it its mode and owner and renames it
  // into place. False with `error` set to the errno of the step that failed;
  // the temporary file is removed then and the previous file stays.
  bool commit(int& error);
  // Closes and removes the temporary file.
  void discard();

 private:
  ReplacingFile(int fd, std::string temporary, std::string target, int mode, int owner, int group)
      : fd_(fd),
        temporary_(std::move(temporary)),
        target_(std::move(target)),
        mode_(mode),
        owner_(owner),
        group_(group) {}

  int fd_ = -1;
  std::string temporary_;  // empty once renamed or removed
  std::string target_;
  int mode_;
  int owner_;  // -1: a new file, this process's
  int group_;
};

}  // namespace zemlo::files
