#pragma once
// The last place quitting keeps unsaved changes in when nothing under the data root takes them: a
// folder of this user's own in the system's temporary folder ($TMPDIR when it is an absolute
// path, else /tmp), which others share. Its name holds the user and a digest of the data root's
// canonical path, "velto-recovered-<uid>-<digest>", so that the data root reached through a
// symbolic link at quit and by its real path at the next launch finds the same folder, and a
// launch on another data root never takes its files. Where that name is taken (a symbolic link,
// another user's folder, one others may enter, a plain file), a sibling of its own with a random
// suffix is made, "velto-recovered-<uid>-<digest>-XXXXXX", which the next launch finds by that
// prefix and by being a private folder of this user's. Any thread; the calls block on the disk.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/private_folder.h"
#include "platform/result.h"

namespace platform::temporary_recovery {

// The folder's own name for the data root now. The canonical path is asked of the disk only when
// not known already (rememberDataRoot) and `ask` says so; not asked, the path as written stands in.
std::filesystem::path primaryFolder(bool ask = true);
// Finds the canonical path of the data root now (realpath) and keeps it for the data root as
// written, so that a quit whose disk stopped answering need not ask that disk again. At launch.
void rememberDataRoot();
// The folder quitting writes into: the primary one (made when missing), else a sibling of its own
// found from an earlier time, else a new one.
Result<PrivateFolder> openForWriting();
// The folders a launch looks in: the primary one and each sibling, those that are there.
std::vector<std::filesystem::path> folders();
// Whether `folder` is the primary folder or a sibling of it.
bool isOne(const std::filesystem::path& folder);

}  // namespace platform::temporary_recovery
