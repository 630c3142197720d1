/*
 * Sorts what lstat or stat finds at a path into an EntryKind and decides from it whether an output
 * there must be refused. The entry itself is judged first; the far end of a link is looked at only
 * when the caller follows links. Both lookups turn a failure into Nothing, which the refusal lets
 * pass, so a caller still has to handle errors of its own calls on the path.
 */
#include "files/output_place.h"

#include <sys/stat.h>

namespace zemlo::files {

EntryKind entry_kind_of_mode(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return EntryKind::RegularFile;
    case S_IFDIR:
      return EntryKind::Folder;
    case S_IFLNK:
      return EntryKind::SymbolicLink;
    case S_IFIFO:
      return EntryKind::Fifo;
    case S_IFSOCK:
      return EntryKind::Socket;
    case S_IFCHR:
      return EntryKind::CharacterDevice;
    default:
      return EntryKind::BlockDevice;
  }
}

namespace {

// lstat follows a link named with a trailing slash, so "out/" would be judged by the folder behind
// the link "out". The root "/" keeps its only slash.
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool is_special(EntryKind kind) {
  return kind == EntryKind::Fifo || kind == EntryKind::Socket ||
         kind == EntryKind::CharacterDevice || kind == EntryKind::BlockDevice;
}

}  // namespace

EntryKind entry_kind(const std::string& path) {
  struct stat st;
  if (::lstat(without_trailing_slashes(path).c_str(), &st) != 0) return EntryKind::Nothing;
  return entry_kind_of_mode(st.st_mode);
}

EntryKind final_entry_kind(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return EntryKind::Nothing;
  return entry_kind_of_mode(st.st_mode);
}

const char* entry_kind_name(EntryKind kind) {
  switch (kind) {
    case EntryKind::Nothing:
      return "nothing";
    case EntryKind::RegularFile:
      return "a regular file";
    case EntryKind::Folder:
      return "a folder";
    case EntryKind::SymbolicLink:
      return "a symbolic link";
    case EntryKind::Fifo:
      return "a FIFO";
    case EntryKind::Socket:
      return "a socket";
    case EntryKind::CharacterDevice:
      return "a character device";
    case EntryKind::BlockDevice:
      return "a block device";
  }
  return "something";
}

std::string special_output_refusal(const std::string& path, Links links) {
  const EntryKind kind = entry_kind(path);
  if (is_special(kind)) {
    return path + " is " + entry_kind_name(kind) + ", not a regular file";
  }
  if (kind != EntryKind::SymbolicLink) return "";
  if (links == Links::Refuse) {
    return path + " is " + entry_kind_name(kind) + ", which is neither followed nor replaced";
  }
  // A link that leads nowhere gives Nothing here and is not refused; ReplacingFile::create reports
  // it when realpath fails.
  const EntryKind target = final_entry_kind(path);
  if (is_special(target)) {
    return path + " is a symbolic link to " + entry_kind_name(target) + ", not to a regular file";
  }
  return "";
}

}  // namespace zemlo::files
