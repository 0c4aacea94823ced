#pragma once
// The file layer's look seam (FileManager::setLookForTesting) set for the life of the object, so
// that a test ending early leaves no hook that names its locals. Test helper.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <utility>

#include "platform/file_manager.h"

namespace platform::testing {

class LookHook {
 public:
  explicit LookHook(std::function<void(const std::filesystem::path& path, int& error, struct stat& info)> hook) {
    FileManager::setLookForTesting(std::move(hook));
  }
  ~LookHook() { FileManager::setLookForTesting({}); }
  LookHook(const LookHook&) = delete;
  LookHook& operator=(const LookHook&) = delete;
};

}  // namespace platform::testing
