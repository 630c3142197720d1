// Files brax writes into a result folder that others may share: none is
// ever opened through a symbolic link, and none that exists is truncated.
#pragma once

#include <string>

namespace brax {

// `path` made absolute from the current folder (unchanged when it is).
std::string absolute(const std::string& path);

// Opens a log for appending, creating it when missing. Returns -1 when it
// cannot be opened, is a symbolic link or is not a regular file.
int open_log(const std::string& path);

// Creates a new file "<folder>/<prefix>XXXXXX" (mkstemp: never an existing
// name). Returns its descriptor and sets `path`, or -1 with errno set.
int create_unique(const std::string& folder, const std::string& prefix, std::string& path);

// Writes all of `text`; false when a write fails.
bool write_all(int fd, const std::string& text);

// The whole file, or false when it cannot be read (a symbolic link is not
// followed). At most `limit` bytes are read.
bool read_file(const std::string& path, std::string& text, size_t limit);

}  // namespace brax
