#pragma once
// Turns a wanted file name into one that names no existing item.
#include <filesystem>
#include <string>

namespace velto {

// `base` is a folder plus the wanted name without extension. A trailing run of white space and
// decimal digits above 1 is read as a counter ("Picture 3" starts at 3); the first free
// candidate of "name.ext", "name 2.ext", "name 3.ext"... is returned, the name cut where needed to
// fit the file system's limit on one name (platform::fittingName). An item counts as taken
// when it is reachable (it exists, or its cloud placeholder does). Logs "Starting with: " and
// "Continuing to: " lines to standard output.
//
// Document queue only: the check and the caller's later write are atomic only because every
// writer of the documents folders runs there. Blocks on the file system.
std::filesystem::path uniqueURL(const std::filesystem::path& base, const std::string& extension);

}  // namespace velto
