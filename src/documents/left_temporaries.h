#pragma once
// What an ended run left of its writes: the hidden temporaries carrying the program's mark
// (platform/left_temporaries.h) of a write that never ended, because the process was killed or
// quitting stopped waiting for a disk that did not answer. One may hold the only copy of a
// document (all of it was written, the rename into place never came), so none goes before it is
// known to hold nothing of the person's. Nothing without the mark is touched: hidden files of
// other programs and of the person (".Pic.vli.backup", rsync's ".Pic.vli.a1B2c3") look the same.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "platform/clock.h"

namespace velto {

// A temporary is taken only once it has not changed for a while on the platform's wall clock (by
// the time of its last change on this machine): the process id in its name says whether the run
// that made it ended, not whether another program still writes to it. In a folder that other
// programs or machines write too (the cloud folder, which a sync tool and other data roots
// share), for this long: the process id may be of another machine's run, still writing.
inline constexpr std::chrono::hours kSharedFolderQuietTime{1};
// In the library's own folders (Documents, which the person's sync and copy tools may write too,
// and the recovery folder), for this long: longer than a program that still grows a file pauses
// between two writes.
inline constexpr std::chrono::minutes kLocalFolderQuietTime{1};

struct SettledTemporaries {
  std::vector<std::filesystem::path> recovered;       // the library's new documents
  std::vector<std::filesystem::path> otherVersions;   // kept previous versions, now beside their file
  std::vector<std::filesystem::path> removed;         // temporaries that went
  // How long until the first temporary left for its quiet time will have been quiet for it: when
  // to settle again. None when none was left for it.
  std::optional<platform::Duration> settlesIn;
};

struct LeftTemporaryFolders {
  std::vector<std::filesystem::path> documents;  // the local library's folder, the recovery folder
  std::vector<std::filesystem::path> shared;     // document folders others write too: the cloud's
  std::vector<std::filesystem::path> others;     // palettes, backgrounds
};

// Document queue, inside one of its operations; before this run writes documents beside them is
// best, though the temporaries of a running writer (this run, another instance of the program)
// are never taken. Only marked temporaries whose writer ended are looked at
// (platform::leftTemporaries), in the document folders only those quiet for
// kLocalFolderQuietTime, in the shared ones for kSharedFolderQuietTime (`settlesIn` says when the
// others will have been). In the document folders, a written temporary that reads back as a whole
// document (wholeDocumentFormat) held nowhere else (byte for byte in no document of those
// folders, nor in another temporary) comes into the library as a new document "<name>
// (recovered)" (the name of the file it was for, in the kind it reads as) through
// DocumentManager::enqueueNewDocumentWrite,
// and goes once that has landed (where the library cannot take it, it stays for the next launch);
// one whose document is held elsewhere goes, and so does one that is no whole document (cut short,
// empty). A save's kept previous (another program's version, perhaps) that reads as a whole
// document comes in beside the file it was kept for as "<name> (other version)" with the
// extension of its kind, as the save would have kept it; it never goes, and one that reads as no
// document stays where it is, hidden. In `others` only written temporaries go. A temporary goes
// only while it is still the file that was looked at. Each recovery, move and removal is logged.
// `completion` runs on the document queue once every recovered document has landed or failed.
void settleLeftTemporaries(const LeftTemporaryFolders& folders,
                           std::function<void(SettledTemporaries)> completion = {});

}  // namespace velto
