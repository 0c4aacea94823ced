#pragma once
// The hidden temporaries the file layer writes beside a file before it puts the file in place,
// and finding those an earlier run left behind: a write that never ended because the process was
// killed, or because quitting stopped waiting for a disk that did not answer. Only what carries
// the program's mark, written by a process that has ended, is ever taken for left: other programs
// leave hidden files of the same shapes beside files (rsync's ".<name>.XXXXXX", a person's
// ".<name>.backup"), and a running instance's temporaries are still being written.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/file_manager.h"
#include "platform/result.h"
#include "platform/running_process.h"

namespace platform {

// The mark in the name of every temporary the file layer makes:
// ".<name>.velto-<pid>.<start>-XXXXXX", the random part last (kRandomPartTemplate). The process
// id and the time the process started (RunId, running_process.h) say which run made it: a run
// never takes its own, nor those of another running instance of the program, which may still be
// written. The id alone does not tell runs apart (in a sandbox with its own pid namespace every
// run is process 1 or 2). Older builds marked with the id alone, ".<name>.velto-<pid>-XXXXXX",
// and their readers take none of the names with the start time for theirs.
inline constexpr std::string_view kTemporaryMark = ".velto-";
// What stands between the process id and its start time in the mark.
inline constexpr char kStartTimeSeparator = '.';
// A save swaps its new file in and keeps what it took the place of under a name of its own,
// ".<name>.velto-previous-<pid>.<start>-XXXXXX", until it has looked at it: that file may be
// another program's version of the document, so a left one is never removed, nor taken for a
// write of the program's own.
inline constexpr std::string_view kPreviousMark = "previous-";

enum class TemporaryKind {
  written,   // the bytes of a write on their way to their name
  previous,  // what a save's swap took the place of
};

// The mark of a temporary of that kind made by `run`, up to the random part:
// ".velto-[previous-]<pid>.<start>-".
std::string temporaryMark(const RunId& run, TemporaryKind kind = TemporaryKind::written);

// The mkstemp(3) template of a new temporary of that kind beside `path`, in the same folder,
// marked as this run's (thisRun). A name too long for the file system with the mark added loses
// characters of its stem (at a character boundary, as fittingName cuts: the program's suffix and
// the name's counter stay), never its extension, so that what a launch finds still says the kind
// of file it was for; only an extension too long to keep is cut as the rest of the name.
std::string temporaryTemplateBeside(const std::filesystem::path& path, TemporaryKind kind = TemporaryKind::written);

// What the name of a temporary says.
struct TemporaryName {
  std::string file;  // the name of the file it was written for (its stem cut short when it was long)
  TemporaryKind kind = TemporaryKind::written;
  pid_t process = 0;  // the run that made it
  std::optional<std::uint64_t> started;  // when that run's process started; none in older builds' names
};

// None for a name without the program's mark (".<name>.velto-[previous-]<pid>[.<start>]-XXXXXX",
// a random part as mkstemp makes it): every other hidden name may be another program's.
std::optional<TemporaryName> readTemporaryName(std::string_view name);

// Whether the run that made a temporary of that name may still write it: this run, or a live run
// of this program by this user (isRunningThisProgram: its process id and, where the name gives
// it, its start time). A process id the kernel gave to another program or another run since
// counts as ended; one it gave to another instance of the program, in an older build's name,
// counts as running until that one ends. An older build's name with this process's id is an
// earlier run's: this run never makes one. Any thread.
bool isRunningWriter(const TemporaryName& name);

struct LeftTemporary {
  std::filesystem::path path;
  std::filesystem::path file;  // the file it was written for, beside it
  TemporaryKind kind = TemporaryKind::written;
  FileStamp stamp;  // as it was found: a removal checks that it is still this file
};

// The marked temporaries directly inside `folder` whose writer has ended (isRunningWriter).
// With `quietTime` (a folder other programs or other machines write too, where the process id
// of a temporary synced or copied in says nothing, and which another program may still be
// growing), only those that have not changed for that long on the platform clock's wall time, by
// the time of their last change on this machine (ctime: a sync tool copies the modification time
// from where the file came from); `settlesIn`, when given, receives how long until the first of
// those left out for it will have been quiet for it (none: none was). Regular files only (no
// link, no folder), in the order of their names. Any thread; blocks on the disk.
Result<std::vector<LeftTemporary>> leftTemporaries(const std::filesystem::path& folder,
                                                   std::optional<Duration> quietTime = std::nullopt,
                                                   std::optional<Duration>* settlesIn = nullptr);

// Removes what ended runs left of their writes directly inside `folder`, a folder of the
// program's own: the written temporaries leftTemporaries lists (a kept previous stays). Each
// removal is logged. Any thread; blocks on the disk. The paths removed.
std::vector<std::filesystem::path> removeLeftTemporaries(const std::filesystem::path& folder);
// Removes one such temporary if it is still the file found (its stamp: the same device, inode,
// size and time of its last change), one file and never a folder's tree, and logs it (or why it
// stayed); whether it went. Any thread.
bool removeLeftTemporary(const LeftTemporary& left);
// Tests: runs just before removeLeftTemporary looks at the file, so that a test can put another
// file at its name at that moment. Empty: none. Any thread.
void setBeforeRemovingLeftTemporaryForTesting(std::function<void(const std::filesystem::path&)> hook);

}  // namespace platform
