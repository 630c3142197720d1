/*
 * Fills a FileIdentity from one statx call and compares two that were filled earlier. Where statx
 * reports no mount id, it is read from the fdinfo text of a briefly opened descriptor. The
 * comparisons make no system calls, so they are only as fresh as their inputs.
 */
#include "reportfolder/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace zemlo {

namespace {

// "/proc/self/fdinfo/<fd>" into `path`, without the library's formatting.
void fdinfo_path(int fd, char (&path)[48]) {
  static const char kPrefix[] = "/proc/self/fdinfo/";
  char digits[16];
  int count = 0;
  // Digits come out lowest first: 27 is stored as 7, 2 and copied back in reverse below.
  // Descriptor 0 still gets its one digit.
  do {
    digits[count++] = static_cast<char>('0' + fd % 10);
    fd /= 10;
  } while (fd > 0 && count < 15);
  int at = 0;
  for (const char* c = kPrefix; *c; ++c) path[at++] = *c;
  while (count > 0) path[at++] = digits[--count];
  path[at] = '\0';
}

// The "mnt_id:" line of the descriptor's fdinfo; 0 when there is none.
uint64_t mount_id_from_fdinfo(int dir, const char* name) {
  // O_PATH needs no read permission on the entry and, with O_NOFOLLOW, opens a link itself.
  const int fd = openat(dir, name[0] ? name : ".", O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  char path[48];
  fdinfo_path(fd, path);
  const int info = open(path, O_RDONLY | O_CLOEXEC);
  char text[512];
  ssize_t got = info < 0 ? -1 : read(info, text, sizeof text - 1);
  if (info >= 0) close(info);
  close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  // The leading newline ties the match to a line start; the terminating NUL ends a comparison at
  // the end of the text.
  static const char kKey[] = "\nmnt_id:";
  for (ssize_t i = 0; i + 1 < got; ++i) {
    int k = 0;
    while (kKey[k] && text[i + k] == kKey[k]) ++k;
    if (kKey[k]) continue;
    const char* c = text + i + k;
    while (*c == ' ' || *c == '\t') ++c;
    uint64_t id = 0;
    while (*c >= '0' && *c <= '9') id = id * 10 + static_cast<uint64_t>(*c++ - '0');
    return id;
  }
  return 0;
}

}  // namespace

bool FileIdentity::is_folder() const { return S_ISDIR(mode); }
bool FileIdentity::is_link() const { return S_ISLNK(mode); }

bool identify(int dir, const char* name, FileIdentity& identity) {
  struct statx st;
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] ? 0 : AT_EMPTY_PATH);
  if (statx(dir, name, flags,
            STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_SIZE | STATX_MNT_ID,
            &st) != 0) {
    return false;
  }
  identity.mode = st.stx_mode;
  identity.uid = st.stx_uid;
  identity.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  identity.inode = st.stx_ino;
  identity.size = st.stx_size;
  // The returned mask tells whether the kernel filled in the mount id.
  identity.mount = (st.stx_mask & STATX_MNT_ID) ? st.stx_mnt_id : mount_id_from_fdinfo(dir, name);
  return true;
}

bool same_entry(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

bool on_same_mount(const FileIdentity& inner, const FileIdentity& outer) {
  if (inner.device != outer.device) return false;
  // An unknown id (0) on either side leaves the device as the only test.
  return inner.mount == 0 || outer.mount == 0 || inner.mount == outer.mount;
}

}  // namespace zemlo
