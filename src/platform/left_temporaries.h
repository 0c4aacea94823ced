#pragma once
// The hidden temporaries the file layer writes beside a file before it puts the file in place,
// and finding those an earlier run left behind: a write that never ended because the process was
// killed, or because quitting stopped waiting for a disk that did not answer.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {

// The mark in the name of every temporary the file layer makes: ".<name>.velto-<pid>-XXXXXX".
// Other programs leave hidden temporaries beside files too (rsync's are ".<name>.XXXXXX", the
// pattern of this program's before the mark), so only the mark says a temporary is ours. The
// process id says which run made it: a run never takes its own, which may still be written, for
// left ones.
inline constexpr std::string_view kTemporaryMark = ".velto-";

// The mkstemp(3) template of a new temporary beside `path`, in the same folder. A name too long
// for the file system with the mark added is cut short (at a character boundary) to fit.
std::string temporaryTemplateBeside(const std::filesystem::path& path);

// What the name of a temporary says.
struct TemporaryName {
  std::string file;  // the name of the file it was written for (cut short when it was long)
  bool marked = false;
  pid_t process = 0;  // the run that made it; marked ones only
};

// None for a name no temporary has: the marked pattern, or the unmarked ".<name>.XXXXXX" (six
// letters or digits, as mkstemp makes them). A cloud placeholder (".<name>.icloud") is none.
std::optional<TemporaryName> readTemporaryName(std::string_view name);

struct LeftTemporary {
  std::filesystem::path path;
  std::filesystem::path file;  // the file it was written for, beside it
  bool marked = false;         // unmarked: only the pattern, which other programs' share
};

// The temporaries directly inside `folder` that this process did not make: marked ones of other
// runs, and unmarked ones. Regular files only (no link, no folder), in the order of their names.
// Any thread; blocks on the disk.
Result<std::vector<LeftTemporary>> leftTemporaries(const std::filesystem::path& folder);

// Whether `name` is `prefix` followed by what mkstemp(3) makes of "XXXXXX" (six letters or
// digits): the pattern of a temporary the program wrote before the mark.
bool isTemporaryOfPattern(std::string_view name, std::string_view prefix);

// Removes what earlier runs left of their writes directly inside `folder`, a folder of the
// program's own: the marked temporaries this process did not make, and the items `earlier` takes
// for a temporary of the program's own by its name (a pattern of its writes before the mark, which
// nothing else writes there). Regular files only; everything else stays. Each removal is logged.
// Any thread; blocks on the disk. The paths removed.
std::vector<std::filesystem::path> removeLeftTemporaries(
    const std::filesystem::path& folder, const std::function<bool(std::string_view name)>& earlier = {});
// Removes one such temporary and logs it (or why it could not); whether it went. Any thread.
bool removeLeftTemporary(const std::filesystem::path& path);

}  // namespace platform
