#pragma once
// One open-and-lock (flock) of an item whose lock decides which of this program's processes goes
// first: the data root's instance lock, on the data root itself and on its lock file; the
// single-instance socket's take-over lock. Whatever another program put at the name is never
// followed, read or waited on: a symbolic link is refused (O_NOFOLLOW), a FIFO or a device is
// opened without waiting for a peer (O_NONBLOCK) and refused, as is a folder where a file is
// asked for and a file where a folder is. Any thread; allocates nothing, so a forked child may
// call it too.
#include <sys/types.h>

namespace platform {

struct FileLockOptions {
  // The item is a folder, locked itself (opened for reading): otherwise a regular file.
  bool folder = false;
  // A file made (mode 0600 under the umask) when nothing is at the name.
  bool create = false;
  // A file this user may only read is opened for reading: its lock holds as well, only nothing can
  // be written through it.
  bool readOnlyFallback = false;
  bool exclusive = true;  // else shared
  // Waits while another holds a lock that conflicts; otherwise answers EWOULDBLOCK at once.
  bool wait = false;
  // Once locked, the item at the name must still be the one locked (not removed, moved away or
  // replaced meanwhile); otherwise the lock is let go and taken again on what is there now, a few
  // times at most (then EBUSY).
  bool stillAtName = false;
};

struct FileLock {
  int fd = -1;  // open with its lock taken; -1 when not
  // Why not: an errno (EWOULDBLOCK when another holds the lock and `wait` is off; ELOOP for a
  // symbolic link; EISDIR or ENOTDIR for a folder or a file where the other was asked for;
  // ENXIO for a FIFO, a socket or a device; EBUSY when the item at the name kept changing).
  int error = 0;
  // What lies at the name when it was refused for its kind (S_IFLNK, S_IFDIR, S_IFIFO, ...); 0
  // otherwise.
  mode_t refusedKind = 0;
  bool writable = false;  // opened for writing (a file)
};

FileLock lockFile(const char* path, const FileLockOptions& options);

// What an item of `kind` (the S_IFMT bits of a mode) is, in words: "a symbolic link", "a folder",
// "a FIFO", "a socket", "a device", "a file".
const char* itemKindText(mode_t kind);

}  // namespace platform
