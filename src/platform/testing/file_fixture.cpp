/*
 * Test helpers that write files under the data root and deliver the file watcher's coalesced
 * events by advancing a virtual clock until a condition holds.
 */
#include "platform/testing/file_fixture.h"

#include "platform/file_coordinator.h"
#include "platform/file_manager.h"
#include "platform/file_watcher.h"
#include "platform/testing/wait.h"

namespace platform::testing {

std::filesystem::path FileFixture::write(const std::string& name, const std::string& text) {
  const std::filesystem::path path = dataRoot() / name;
  std::filesystem::create_directories(path.parent_path());
  EXPECT_TRUE(FileManager::defaultManager().writeAtomically(path, Data(text.begin(), text.end())).ok());
  return path;
}

bool deliverWatcherEventsUntil(FileWatcher& watcher, VirtualClock& clock, const std::function<bool()>& done) {
  return waitUntil([&] {
    // Pending events are coalesced for kCoalescingDelay, so a poll that finds any advances the
    // virtual clock by that delay.
    if (watcher.pendingEventCount() > 0) clock.advance(FileWatcher::kCoalescingDelay);
    return done();
  });
}

bool FileFixture::deliverWatcherEventsUntil(const std::function<bool()>& done, ManualRunLoop* loop) {
  auto watcher = FileCoordinator::presenterWatcher();
  EXPECT_TRUE(watcher);
  if (!watcher) return false;
  return platform::testing::deliverWatcherEventsUntil(*watcher, clock(), [&] {
    // Runs the loop before checking done, so work the events posted is handled first.
    if (loop) loop->runUntilIdle();
    return done();
  });
}

}  // namespace platform::testing
