#pragma once
#include <filesystem>

namespace platform {

// The one folder all of the program's files live under: $VELTO_HOME if set, else
// $XDG_DATA_HOME/velto, else ~/.local/share/velto. Read from the environment on every call,
// so tests can point it at a temporary folder.
std::filesystem::path dataRoot();

}  // namespace platform
