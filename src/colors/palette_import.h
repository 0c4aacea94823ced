#pragma once
// Palette files from outside: which files are palette files, and reading one into a palette.
// Pure functions that keep no state; any thread.
#include <filesystem>
#include <memory>

namespace vl {
class Palette;
}

namespace velto {

// True when the path's extension, ASCII-lower-cased, is "gpl", "act", "pal" or "vlpalette".
// Looks at the name only.
bool isPaletteFile(const std::filesystem::path& path);

// Reads the file synchronously and gives a new palette owned by the caller, or null when no
// reader makes one. The reader follows the lower-cased extension: "gpl" GIMP, "act" colour table,
// "pal" JASC-PAL when the text starts with "JASC-PAL" and RIFF otherwise; every file (any other
// extension too) that its reader does not take is tried as a native palette archive, older form
// included. The palette comes back named after the file when it has no name, and never marked as
// a system palette. A "pal" file that is not UTF-8 text writes "Could not read the PAL file: "
// and the reason to standard output; nothing else is logged.
std::shared_ptr<vl::Palette> importPalette(const std::filesystem::path& path);

}  // namespace velto
