#pragma once
// The base fixture of tests that work on files under the temporary data root and watch them.
#include <filesystem>
#include <string>

#include "platform/testing/platform_fixture.h"

namespace platform::testing {

class FileFixture : public PlatformFixture {
 protected:
  // Writes `text` atomically to `name` under the data root (making its folders); its path.
  std::filesystem::path write(const std::string& name, const std::string& text = "x");
  // Waits (bounded, real time) until inotify has reported something to the file presenters'
  // watcher, then lets the coalescing delay pass on the virtual clock.
  void deliverWatcherEvents();
};

}  // namespace platform::testing
