#include "platform/testing/build_path.h"

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace platform::testing {
namespace {

const char* resolved(const char* root, const char* relative) {
  static std::mutex mutex;
  static auto* paths = new std::set<std::string>();  // kept for the life of the process
  std::string path(root);
  if (relative != nullptr && *relative != '\0') path.append("/").append(relative);
  const std::lock_guard lock(mutex);
  return paths->insert(std::move(path)).first->c_str();
}

}  // namespace

// This file alone is compiled with the absolute roots (src/platform/CMakeLists.txt).
const char* sourcePath(const char* relative) { return resolved(VELTO_BUILD_SOURCE_ROOT, relative); }
const char* binaryPath(const char* relative) { return resolved(VELTO_BUILD_BINARY_ROOT, relative); }

const char* testOutputPath(const char* relative) {
  const char* path = resolved(binaryPath("test-output"), relative);
  std::error_code ignored;  // a folder that cannot be made fails the write that follows, which says so
  std::filesystem::create_directories(path, ignored);
  return path;
}

}  // namespace platform::testing
