// What a file-system entry is, looked at without following a link: its kind,
// owner, device, inode and the mount it belongs to.
//
// A bind mount of a folder from the same file system has the same device as
// the folder it is mounted on, so only the mount id tells it apart. The mount
// id comes from statx (Linux 5.8) or, on older kernels, from the descriptor's
// entry in /proc/self/fdinfo (Linux 3.15). Everything here is made of system
// calls only, so the removal in a signal handler may use it too.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace zemlo {

struct FileIdentity {
  mode_t mode = 0;
  uid_t uid = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  uint64_t mount = 0;  // the mount id; 0 where the system tells none

  bool is_folder() const;
  bool is_link() const;
};

// What the entry `name` of the open folder `dir` is; an empty `name` names
// `dir` itself. Never follows a link at `name`. False with errno set when it
// cannot be looked at.
bool identify(int dir, const char* name, FileIdentity& identity);

// Whether `a` and `b` are the same entry (device and inode).
bool same_entry(const FileIdentity& a, const FileIdentity& b);

// Whether `inner` lies on the mount of `outer`: the same device and, where
// both have one, the same mount id. An entry that does not is a mount point
// (or lies below one).
bool on_same_mount(const FileIdentity& inner, const FileIdentity& outer);

}  // namespace zemlo
