#pragma once
// The background library of the application: the drawing core's background manager on the
// folder <data root>/Library/Application Support/Backgrounds. Managers are not shared: every user
// opens its own on the same folder, and all of them announce changes through the core's four
// notifications.
#include <filesystem>
#include <memory>

namespace vl {
class BackgroundManager;
}

namespace velto {

inline constexpr const char* kBackgroundsFolderName = "Backgrounds";

// <data root>/Library/Application Support/Backgrounds.
std::filesystem::path backgroundsDirectory();

// A new manager on the library folder, which is first made with its parents; a failure there is
// ignored (the manager then holds the presets only and fails its own writes). Never null. Main
// thread, as every use of the manager.
std::shared_ptr<vl::BackgroundManager> makeBackgroundManager();

}  // namespace velto
