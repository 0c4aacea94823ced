#pragma once
// The names the program makes from a document's name (a copy of its changes, another program's
// version kept beside it, the next free name, a hidden temporary) fitted to the file system's
// limit on one name. A name of 240 bytes (80 characters of most Asian scripts) leaves no room for
// " (recovered)": made as is, the copy could be written nowhere (ENAMETOOLONG).
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// What the name of a copy of the unsaved changes of a document whose file went (or that quitting
// could not write to its file) ends with, before the extension: "Name (recovered)".
inline constexpr const char* kRecoveredSuffix = " (recovered)";
// What the name of another program's version of a document's file, kept beside it, ends with,
// before the extension: "Name (other version)".
inline constexpr const char* kOtherVersionSuffix = " (other version)";

// The longest name of one item the file system holding `folder` takes, in bytes: its own limit
// (pathconf), else NAME_MAX when it does not say (or `folder` is not there yet). Blocks on the disk.
std::size_t nameLimitIn(const std::filesystem::path& folder);

// The first `limit` bytes of `text`, fewer where that would split a UTF-8 character (a byte of no
// character counts as one).
std::string_view utf8Prefix(std::string_view text, std::size_t limit);

// `stem` followed by `tail` in at most `limit` bytes: `stem` loses whole characters at its end,
// keeping whole a suffix of the program's own it ends with (kRecoveredSuffix,
// kOtherVersionSuffix) and, before that, the counter the name ends with (" 2": the copy of
// "Name 2" is never named as one of "Name"), where that fits too; `tail` (a counter, the
// extension, a temporary's mark) stays whole. Unchanged when it fits; a tail that does not fit by
// itself with that suffix is returned as `stem` + `tail`, for the file system to refuse.
std::string fittingName(std::string_view stem, std::string_view tail, std::size_t limit);
// `folder` / fittingName(stem, tail, nameLimitIn(folder)).
std::filesystem::path fittingPath(const std::filesystem::path& folder, std::string_view stem, std::string_view tail);

// The random part that ends the name of every new temporary file and folder the program makes:
// what mkstemp(3) and mkdtemp(3) put in place of the template's last six characters, "XXXXXX",
// and what the file layer's own maker puts there (fillRandomPart). Readers of such names tell
// them by it (isRandomPart).
inline constexpr std::string_view kRandomPartTemplate = "XXXXXX";
// Whether `text` is a random part: as many ASCII letters or digits as the template has.
bool isRandomPart(std::string_view text);
// Puts a new random part in place of the last kRandomPartTemplate.size() characters of `name`.
// Any thread.
void fillRandomPart(std::string& name);

}  // namespace platform
