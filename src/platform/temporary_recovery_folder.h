#pragma once
// The last place quitting keeps unsaved changes in when nothing under the data root takes them: a
// folder of this user's own in the system's temporary folder ($TMPDIR when it is an absolute
// path, else /tmp), which others share. Its name holds the user and a digest of the data root's
// canonical path, "velto-recovered-<uid>-<digest>", so that the data root reached through a
// symbolic link at quit and by its real path at the next launch finds the same folder, and a
// launch on another data root never takes its files. Where that name is taken (a symbolic link,
// another user's folder, one others may enter, a plain file), a sibling of its own with a random
// suffix is made, "velto-recovered-<uid>-<digest>-XXXXXX", which the next launch finds by that
// prefix and by being a private folder of this user's. The next launch looks for them in its own
// temporary folder and in /tmp and /var/tmp, whatever TMPDIR the quit had, and brings what they
// hold into the recovery folder. Any thread; the calls block on the disk.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/data.h"
#include "platform/private_folder.h"
#include "platform/result.h"

namespace platform::temporary_recovery {

// Finds the canonical path of the data root now (realpath) and keeps it for the data root as
// written, so that quitting, whose disk may have stopped answering, never asks it. When the data
// root's lock is taken, before anything else of the run.
void rememberDataRoot();
// The folder's own name for the data root now, in this process's temporary folder: by the
// canonical path rememberDataRoot kept, else (never kept) by the path as written. Never asks the
// data root's disk.
std::filesystem::path primaryFolder();
// The folder quitting writes into: the primary one (made when missing), else a sibling of its own
// found from an earlier time, else a new one.
Result<PrivateFolder> openForWriting();
// The folders a launch looks in, those that are there: the primary one and each sibling, in this
// process's temporary folder, /tmp and /var/tmp (each folder once, however it is reached).
std::vector<std::filesystem::path> folders();
// Whether `folder` is the primary folder or a sibling of it.
bool isOne(const std::filesystem::path& folder);
// Whether every launch looks in `folder` (one of those folders), whatever its TMPDIR: it lies in
// /tmp or /var/tmp. One in another TMPDIR is found by a launch with that TMPDIR.
bool everyLaunchLooksIn(const std::filesystem::path& folder);

struct BringIn {
  std::filesystem::path into;  // the recovery folder
  // Whether a file of that name is a document of the program.
  std::function<bool(const std::filesystem::path& name)> isDocument;
  // Whether the bytes of a marked temporary are a whole document for that name; none: every one.
  std::function<bool(const std::filesystem::path& name, const Data& bytes)> isWhole;
};
// At launch, off the main thread: moves what quitting kept in the folders (documents, and the
// whole marked temporaries of copies whose run ended) into `how.into`, and removes the other marked
// temporaries of ended runs there; a copy that came in but cannot be removed is recorded in the
// data root (BroughtInRecord, "Temporary copies brought in") and left alone from then on. Where
// they went.
std::vector<std::filesystem::path> bringIn(const BringIn& how);

}  // namespace platform::temporary_recovery
