#pragma once
// The program's folders under the one data root (see data_root.h). Every accessor reads the
// environment anew, so tests that point VELTO_HOME elsewhere see the change at once. The folders
// are not created here: callers that write use FileManager::createDirectory first.
#include <filesystem>

namespace platform {

class Container {
 public:
  static std::filesystem::path root();
  // <root>/Documents: the local documents; Inbox (files handed in from outside) and Palettes
  // lie inside it.
  static std::filesystem::path documents();
  static std::filesystem::path inbox();
  static std::filesystem::path palettes();
  static std::filesystem::path library();             // <root>/Library
  static std::filesystem::path applicationSupport();  // <root>/Library/Application Support
  static std::filesystem::path caches();              // <root>/Library/Caches
  static std::filesystem::path tmp();                 // <root>/tmp
};

}  // namespace platform
