#pragma once
// What an earlier run left of its writes: the hidden temporaries (platform/left_temporaries.h) of
// a write that never ended, because the process was killed or quitting stopped waiting for a disk
// that did not answer. One may hold the only copy of a document (all of it was written, the
// rename into place never came), so none goes before it is known to hold nothing of the person's.
#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

namespace velto {

// An unmarked temporary (the program's own before the mark, or another program's: rsync's look
// the same) is taken only once it has not changed for this long on the platform's wall clock:
// another program may still be writing it.
inline constexpr std::chrono::hours kUnmarkedTemporaryQuietTime{1};

struct SettledTemporaries {
  std::vector<std::filesystem::path> recovered;  // the library's new documents
  std::vector<std::filesystem::path> removed;    // temporaries that went
};

// Document queue, inside one of its operations; before this run writes documents beside them is
// best, though this process's own temporaries are never taken. In `documentFolders` (the
// library's folders and the recovery folder), a temporary of this program that reads back as a
// whole document held nowhere else (byte for byte in no document of those folders, nor in another
// temporary) comes into the library as a new document "<name> (recovered)" (the name of the file
// it was for) through DocumentManager::enqueueNewDocumentWrite, and goes once that has landed
// (where the library cannot take it, it stays for the next launch); one whose document is held
// elsewhere goes, and so does one of ours that is no whole document (cut short, empty). An
// unmarked one is taken only when it is a whole document for a document's name and has been
// quiet for kUnmarkedTemporaryQuietTime; any other is left as it is. In `otherFolders` (palettes,
// backgrounds) only this program's marked temporaries go. Each recovery and removal is logged.
// `completion` runs on the document queue once every recovered document has landed or failed.
void settleLeftTemporaries(const std::vector<std::filesystem::path>& documentFolders,
                           const std::vector<std::filesystem::path>& otherFolders,
                           std::function<void(SettledTemporaries)> completion = {});

}  // namespace velto
