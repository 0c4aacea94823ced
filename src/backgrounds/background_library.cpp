/*
 * Resolves the background library folder beneath the application support directory and opens a new
 * background manager on it, creating the folder and its parents first when they are absent.
 */
#include "backgrounds/background_library.h"

#include "platform/container.h"
#include "platform/file_manager.h"
#include "tessellum/core/background_manager.h"

namespace velto {

std::filesystem::path backgroundsDirectory() {
  return platform::Container::applicationSupport() / kBackgroundsFolderName;
}

std::shared_ptr<vl::BackgroundManager> makeBackgroundManager() {
  const auto folder = backgroundsDirectory();
  // Usually it exists already.
  (void)platform::FileManager::defaultManager().createDirectory(folder, true);
  return vl::BackgroundManager::initWithPresetsURL(folder);
}

}  // namespace velto
