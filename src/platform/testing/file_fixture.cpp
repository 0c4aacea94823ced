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

void FileFixture::deliverWatcherEvents() {
  auto watcher = FileCoordinator::presenterWatcher();
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(waitUntil([&] { return watcher->pendingEventCount() > 0; }));
  // The watcher counts an event before it schedules its flush on the clock, so one advance can
  // come too early: advance until the batch has gone out.
  ASSERT_TRUE(waitUntil([&] {
    clock().advance(FileWatcher::kCoalescingDelay);
    return watcher->pendingEventCount() == 0;
  }));
}

}  // namespace platform::testing
