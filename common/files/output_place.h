// What an existing entry at an output path may be, for every command that
// writes a file there.
//
// One rule: a command writes only regular files (and the report folders it
// owns, judged by their own rules). A FIFO, a socket or a device at the path
// would make it block, write into hardware or into another program's input;
// a symbolic link would make it write somewhere the user did not name. Those
// are refused before anything is created, with a sentence that says what is
// there.
#pragma once

#include <string>

namespace zemlo::files {

enum class EntryKind {
  Nothing,  // no entry (or one that cannot be looked at)
  RegularFile,
  Folder,
  SymbolicLink,
  Fifo,
  Socket,
  CharacterDevice,
  BlockDevice,
};

// The kind of a file of mode `mode` (stat's st_mode).
EntryKind entry_kind_of_mode(unsigned mode);

// What is at `path`; a symbolic link at the end of it is looked at, not
// followed. A trailing '/' is ignored.
EntryKind entry_kind(const std::string& path);

// What is at the end of the symbolic links from `path`: Nothing for a link
// that leads nowhere.
EntryKind final_entry_kind(const std::string& path);

// "a FIFO", "a character device", "a symbolic link", ...
const char* entry_kind_name(EntryKind kind);

// How an output treats a symbolic link at its path.
enum class Links {
  // The command owns its outputs: a link is refused, whatever it leads to.
  Refuse,
  // Established behaviour: the link is followed, and what it leads to is
  // judged as if it were at the path.
  Follow,
};

// Why nothing may be written at `path`, as a sentence naming the path
// ("out is a FIFO, not a regular file"), or "" when the rule allows it.
// Folders and regular files are left to the caller: a regular file may be
// replaced, and a folder is refused or judged by the caller's own rule.
std::string special_output_refusal(const std::string& path, Links links);

}  // namespace zemlo::files
