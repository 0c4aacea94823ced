#pragma once
// File operations with the platform's failure rules: no operation replaces an existing item
// unless it says so, and every failure comes back as an Error (domain kFileErrorDomain, code =
// errno) instead of an exception. Safe to use from any thread; the calls block on the disk.
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/data.h"
#include "platform/result.h"

namespace platform {

inline constexpr const char* kFileErrorDomain = "platform.file";

// The system calls the file manager makes where tests need to make them fail.
struct FileSystemCalls {
  // rename that refuses to replace the target (renameat2 with RENAME_NOREPLACE); returns 0 or
  // -1 with errno set (EINVAL where the file system's rename takes no flags: network and stacked
  // file systems; the file manager then does without).
  std::function<int(const char* from, const char* to)> renameNoReplace;
  // write(2): returns the bytes written or -1 with errno set.
  std::function<ssize_t(int fd, const void* bytes, std::size_t size)> write;
  // remove(3) of a file or an empty folder: returns 0 or -1 with errno set. removeItem empties a
  // folder first, then removes it through this call.
  std::function<int(const char* path)> remove;
  // rename that swaps two existing items (renameat2 with RENAME_EXCHANGE); returns 0 or -1 with
  // errno set (EINVAL where the file system cannot swap).
  std::function<int(const char* a, const char* b)> renameExchange;
  // link(2): a second name for a file; returns 0 or -1 with errno set (EXDEV across mounts).
  std::function<int(const char* from, const char* to)> link;

  static FileSystemCalls system();
};

// Whether the errno of a look at a name (stat, lstat, open) says that the name is gone: ENOENT or
// ENOTDIR, nothing else. Any other failure (EIO, ESTALE, EACCES: a disk that fails for a moment)
// says nothing of the item, which may well still be there.
bool nameIsGone(int code);
// The same for an error of the file layer (kFileErrorDomain).
bool nameIsGone(const Error& error);

// What tells one state of a file from another: the file itself (device and inode), its size and
// its modification time. An item that is not there has the empty stamp (gone()). A look that could
// not be made has `lookError`, its errno: it tells nothing of the item, and matches no stamp, not
// even another such one.
struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  int lookError = 0;
  // The name is gone: nothing is there (the look answered ENOENT or ENOTDIR).
  bool gone() const { return !exists && lookError == 0; }
  bool operator==(const FileStamp& other) const {
    return lookError == 0 && other.lookError == 0 && exists == other.exists && device == other.device &&
           inode == other.inode && size == other.size && modifiedNs == other.modifiedNs;
  }
};

// The stamp of what `info` describes (from stat, lstat or fstat).
FileStamp stampFrom(const struct stat& info);

class FileManager {
 public:
  explicit FileManager(FileSystemCalls calls = FileSystemCalls::system());

  // The manager most callers share (system calls, no state).
  static FileManager& defaultManager();

  // The items directly inside `folder` (not recursive), sorted by the bytes of their names so
  // lists are stable. Hidden items are those whose name starts with ".".
  Result<std::vector<std::filesystem::path>> contentsOfDirectory(const std::filesystem::path& folder,
                                                                 bool skipsHiddenFiles) const;

  Result<void> createDirectory(const std::filesystem::path& folder, bool withIntermediates) const;
  bool fileExists(const std::filesystem::path& path, bool* isDirectory = nullptr) const;

  // Copies a file, a symbolic link or a folder tree. Fails with EEXIST when `to` exists; on any
  // failure what was made at `to` is removed again and `from` is untouched.
  Result<void> copyItem(const std::filesystem::path& from, const std::filesystem::path& to) const;
  // Renames without replacing; across file systems, copies then removes the source. Fails with
  // EEXIST when `to` exists, leaving both sides as they were.
  Result<void> moveItem(const std::filesystem::path& from, const std::filesystem::path& to) const;
  // Removes a file or a whole folder tree; a missing item is an error (ENOENT).
  Result<void> removeItem(const std::filesystem::path& path) const;
  // Moves an item into the user's trash the way desktop file managers keep it (the freedesktop
  // trash), from which they can put it back: the home trash ($XDG_DATA_HOME/Trash, by default
  // ~/.local/share/Trash) when the item lies on the same file system, else the trash at the top of
  // the item's own file system ($topdir/.Trash/$uid where the administrator made that folder safe,
  // else $topdir/.Trash-$uid). The item goes to files/ under a free name and a record of where it
  // came from and when goes to info/. Returns the item's new path. Fails with ENOTSUP when no trash
  // can take the item (none can be made there), with the move's error when it could not move;
  // either way the item stays where it was.
  Result<std::filesystem::path> trashItem(const std::filesystem::path& path) const;
  // Whether a trash can take the item: the one trashItem would use is there or can be made (its
  // folders are made as trashItem makes them), and a file can move there (a bind mount of
  // another folder refuses it though the devices match: asked with a second name made and
  // removed again, which leaves the item as it was).
  bool canTrashItem(const std::filesystem::path& path) const;

  // The permissions of a new file the writes below make, which the umask narrows as it narrows
  // every new file of the process; copies included (an existing file keeps its own).
  static constexpr mode_t kNewFileMode = 0644;
  // Replaces `path` with `bytes` so that no reader ever sees a partial file: the bytes go to a
  // temporary file in the same folder, which is synced, renamed over `path`, and the folder is
  // synced. The file keeps the permissions it had; a new one gets `newFileMode`. On failure the
  // old file (if any) is left as it was and the temporary file removed.
  Result<void> writeAtomically(const std::filesystem::path& path, const Data& bytes,
                               mode_t newFileMode = kNewFileMode) const;
  // What replaceKeepingPrevious did: the stamp of the file it put at the path, and where what was
  // there before now lies (none when nothing was there, or when the file system cannot swap).
  struct Replacement {
    FileStamp written;
    std::optional<std::filesystem::path> previous;
  };
  // Puts `bytes` at `path` as writeAtomically does, but swaps the new file with whatever is at
  // `path` at that moment instead of unlinking it: that item is left under a hidden name of the
  // kept previous's mark beside `path` (`previous`, left_temporaries.h: a later launch brings one
  // left there in as another version), for the caller to look at and remove, or swap back with
  // exchangeItems. So nothing written at `path` while the bytes were written and synced is lost
  // unseen. Where the file system cannot swap, the item is replaced as writeAtomically replaces
  // it, and `previous` is none, unless its stamp, looked at just before, changed since the call
  // began: that item is first moved aside under a hidden temporary name, the same way a new file
  // takes a name where rename takes no flags (renameWithoutReplacing), and is `previous`. What
  // another program puts at `path` between that last look and the rename is replaced: without the
  // swap no file system says. That look failing fails the call with its errno, as does what is at
  // `path` still coming and going after a few tries.
  Result<Replacement> replaceKeepingPrevious(const std::filesystem::path& path, const Data& bytes) const;
  // Swaps two existing items in one step.
  Result<void> exchangeItems(const std::filesystem::path& a, const std::filesystem::path& b) const;
  // The name a new file tries once `taken` was found taken, in the same folder; none: no other
  // (the placing fails with EEXIST). Called on the placing thread.
  using NextName = std::function<std::optional<std::filesystem::path>(const std::filesystem::path& taken)>;
  // The counting of free names: "<stem> 2<ext>", "<stem> 3<ext>"... after `wanted`, the stem cut
  // to fit the file system's limit on one name as fittingName cuts it (file_names.h).
  static NextName countingNames(const std::filesystem::path& wanted);
  // Writes `bytes` as a new file named `wanted`, or, when an item has that name, under the first
  // name `next` (by default countingNames) gives that names none. The bytes are written and synced
  // beside the name first and then take it without replacing, so an item another program puts
  // there meanwhile stays, and the file takes the next name; as with writeAtomically, no reader
  // ever sees a partial file. Returns the path really written.
  Result<std::filesystem::path> writeToFreeName(const std::filesystem::path& wanted, const Data& bytes,
                                                const NextName& next = {}) const;
  // The same for a copy of the regular file `from`, a new file with the new-file mode.
  Result<std::filesystem::path> copyToFreeName(const std::filesystem::path& from, const std::filesystem::path& wanted,
                                               const NextName& next = {}) const;
  // Moves the file `from` to `wanted`, or to the first free name as writeToFreeName finds them,
  // on the same file system; never replaces. Returns the path it went to.
  Result<std::filesystem::path> moveToFreeName(const std::filesystem::path& from, const std::filesystem::path& wanted,
                                               const NextName& next = {}) const;
  // Tests: runs on the writing thread each time the bytes of a write (any of the writes above)
  // are written and synced beside the name they are for, `wanted`, just before they take it, so
  // that a test can put another program's file there at that moment. Empty: none. Any thread.
  static void setBeforePlacingForTesting(std::function<void(const std::filesystem::path& wanted)> hook);
  // Tests: runs on the renaming thread at two moments of the last way of renameWithoutReplacing
  // (an empty item holding the name, `name`; also where replaceKeepingPrevious moves a file aside
  // without the swap): once it is made, before it is looked at again (`made`), and once it was
  // found still there, just before the rename (`checked`), so that a test can rename another
  // program's file to the name at either. Empty: none. Any thread.
  enum class PlaceholderStep { made, checked };
  static void setPlaceholderStepForTesting(
      std::function<void(const std::filesystem::path& name, PlaceholderStep step)> hook);
  // Renames `from` to `to` unless an item is there, in one step where the file system's rename
  // takes RENAME_NOREPLACE, else through a second name, else through an empty item made only where
  // none is (not with `EmptyMeanwhile::refused`, for a caller whose readers must never see an
  // empty item): 0, or -1 with errno set (EEXIST when one is). That empty item is replaced by a
  // plain rename only if the name still holds it (the same file, still empty) just before; if not
  // (a sync tool renamed its file there meanwhile), theirs stays and this fails with EEXIST, and
  // only the empty item itself is ever removed. What comes between that last look and the rename
  // is replaced: no file system whose rename takes no flags lets a program guard that moment.
  // Where no look can tell that empty item from another (the look fails: its errno; the disk gives
  // it another inode number at each look: ESTALE), this fails at once and frees the name of the
  // empty item without that look (what another program put there in that moment would go too, as
  // with the rename). Where the rename takes the flag, or second names work, nothing is ever
  // replaced.
  enum class EmptyMeanwhile { allowed, refused };
  // A free name taken again by another item as soon as an empty stand-in of ours took it, this many
  // times for one placing (a write to a free name, a move aside, a move to the trash), ends it: the
  // loops that go on to the next name would otherwise walk on through every name where the
  // stand-in is never found again.
  static constexpr int kMaxStandInsLost = 3;
  int renameWithoutReplacing(const char* from, const char* to,
                             EmptyMeanwhile emptyMeanwhile = EmptyMeanwhile::allowed) const;
  // Reads a whole file; refuses (EFBIG) a file larger than `maxBytes`.
  Result<Data> readFile(const std::filesystem::path& path, std::size_t maxBytes) const;
  // The same from where the open file `fd` stands, for a caller that opened it its own way;
  // `path` names it in errors.
  Result<Data> readOpenFile(int fd, const std::filesystem::path& path, std::size_t maxBytes) const;

  // True when the item exists, or when a not-yet-downloaded placeholder ".<name>.icloud" lies
  // beside it. Any error (permission, a broken path) counts as not reachable.
  bool isReachable(const std::filesystem::path& path) const;

  // The stamp of the item at `path` now (a final symbolic link is not followed): gone() only when
  // the name is gone; a look that failed otherwise has its lookError.
  static FileStamp stampOf(const std::filesystem::path& path);
  // The file layer's look at an item by its name: lstat(2), or stat(2) with `followLinks`; 0, or the
  // errno of a look that failed (nameIsGone tells whether the name is gone).
  static int look(const std::filesystem::path& path, struct stat& info, bool followLinks = false);
  // Whether the name `path` is gone by such a look (nameIsGone); an item the disk fails to let it
  // look at is still there.
  static bool nameIsGoneAt(const std::filesystem::path& path, bool followLinks = false);
  // The same at `name` in the open folder `folder` (fstatat(2)), which `path` names.
  static int lookIn(int folder, const char* name, const std::filesystem::path& path, struct stat& info,
                    bool followLinks = false);
  // Tests: runs on the looking thread after each look above (stampOf's too, and the stand-in's
  // checks of renameWithoutReplacing) with what it found, which the hook may change: `error` made
  // an errno, as a disk that fails a look for a moment (EIO, ESTALE, EACCES), or `info` another
  // inode, as a disk whose inode numbers change between looks. Empty: none. Any thread.
  static void setLookForTesting(std::function<void(const std::filesystem::path& path, int& error, struct stat& info)> hook);

  // The name to show for an item: its file name, without the extension when the type registry
  // says that extension is hidden ("Walk.v2.vli" -> "Walk.v2").
  static std::string localizedName(const std::filesystem::path& path);

  // Resource values with no Linux equivalent: they always succeed and record nothing.
  Result<void> setHasHiddenExtension(const std::filesystem::path& path, bool hidden) const;
  Result<void> setExcludedFromBackup(const std::filesystem::path& path, bool excluded) const;

 private:
  Result<void> copyRecursively(const std::filesystem::path& from, const std::filesystem::path& to,
                               int depth) const;
  Result<void> copyFile(const std::filesystem::path& from, const std::filesystem::path& to) const;
  Result<void> writeAll(int fd, const Data& bytes) const;
  // The permissions a write gives its file: `bits` under the umask for a new one, or exactly
  // `bits` (those of the file it replaces).
  struct Permissions {
    mode_t bits;
    bool underUmask;
  };
  // Those of the file at `path`, kept; where there is none, `newFileMode` under the umask. An error
  // when no look can tell.
  static Result<Permissions> permissionsFor(const std::filesystem::path& path, mode_t newFileMode);
  // renameWithoutReplacing, saying whether an empty stand-in of its own took the name and then
  // found it taken by another item (EEXIST): a free name taken again at once.
  int placeWithoutReplacing(const char* from, const char* to, EmptyMeanwhile emptyMeanwhile, bool& standInLost) const;
  // A new hidden file beside `path` (named by temporaryTemplateBeside, left_temporaries.h)
  // holding `bytes`, synced, with `permissions`; its path. `stamp`, when given, receives the stamp
  // of the file written.
  Result<std::string> writeTemporaryBeside(const std::filesystem::path& path, const Data& bytes,
                                           Permissions permissions, FileStamp* stamp = nullptr) const;
  // The same holding a copy of the regular file `from`, as a new file.
  Result<std::string> copyTemporaryBeside(const std::filesystem::path& path, const std::filesystem::path& from) const;
  // What both make: a new temporary beside `path` with `permissions`, which `fill` fills (a failure
  // said as `failing`), synced; on failure it is removed.
  Result<std::string> fillTemporaryBeside(const std::filesystem::path& path, Permissions permissions,
                                          const char* failing, const std::function<Result<void>(int fd)>& fill,
                                          FileStamp* stamp = nullptr) const;
  // Moves the item at `path` to a new hidden temporary name beside it, where rename takes no flags;
  // the name it went to. ENOENT when nothing is there.
  Result<std::filesystem::path> moveAside(const std::filesystem::path& path) const;
  // Renames `from` to `wanted` or the next free name `next` gives; on failure `from` stays.
  Result<std::filesystem::path> renameToFreeName(const std::string& from, const std::filesystem::path& wanted,
                                                 const NextName& next) const;
  // Copies what `in` holds from where it stands to `out`; the paths name them in errors.
  Result<void> copyContents(int in, int out, const std::filesystem::path& from, const std::filesystem::path& to) const;

  FileSystemCalls calls_;
};

// Access to an item the user picked from outside the program. Linux needs no grant, so start
// always succeeds; the calls are counted so tests can check that every start has its stop.
class SecurityScopedAccess {
 public:
  static bool start(const std::filesystem::path& path);
  static void stop(const std::filesystem::path& path);
  static long outstanding();

 private:
  static std::atomic<long> outstanding_;
};

// An Error in kFileErrorDomain for `code` (an errno value), naming the path.
Error fileError(int code, const std::string& what, const std::filesystem::path& path);

}  // namespace platform
