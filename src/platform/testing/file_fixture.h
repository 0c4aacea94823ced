#pragma once
// The base fixture of tests that work on files under the temporary data root and watch them.
#include <filesystem>
#include <functional>
#include <string>

#include "platform/testing/platform_fixture.h"

namespace platform {
class FileWatcher;
}

namespace platform::testing {

// Lets `watcher` report what it saw until `done` holds: whenever events wait, `clock` moves the
// coalescing delay. The act a test waits for may reach the watcher after something it saw earlier
// (the test's own writes, the first half of another program's work) and go in a later batch, so
// every batch goes. `done` runs the queues that the reports end in before it looks. Main thread.
// False on a hang (kRealTimeLimit).
bool deliverWatcherEventsUntil(FileWatcher& watcher, VirtualClock& clock, const std::function<bool()>& done);

class FileFixture : public PlatformFixture {
 protected:
  // Writes `text` atomically to `name` under the data root (making its folders); its path.
  std::filesystem::path write(const std::string& name, const std::string& text = "x");
  // Lets the file presenters' watcher report what it saw until `done` holds (as the function
  // above), running the main queue's posted work first when `loop` is given.
  bool deliverWatcherEventsUntil(const std::function<bool()>& done, ManualRunLoop* loop = nullptr);
};

}  // namespace platform::testing
