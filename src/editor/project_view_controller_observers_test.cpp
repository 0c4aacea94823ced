// The editor's observations that may come from another thread.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "editor/testing/project_view_controller_fixture.h"
#include "platform/main_queue.h"
#include "platform/testing/wait.h"
#include "platform/user_defaults.h"

namespace velto {
namespace {

using testing::ProjectViewControllerTest;

// The main queue's driver, holding each block one thread (the one that asked) queues until the test
// lets it go, then handing it to the driver it wraps. The queue's lock stays taken meanwhile: the
// test thread touches no main queue while a block is held. Other threads' blocks (a file queue's,
// a timer's) pass at once, and once the test stops holding nothing more waits: a post that waited
// for a letting-go that never comes would keep the queue's lock, and setDriver with it, for good.
class ObserversTestHoldingDriver final : public platform::RunLoopDriver {
 public:
  explicit ObserversTestHoldingDriver(std::shared_ptr<platform::RunLoopDriver> inner)
      : inner_(std::move(inner)) {}
  // Any thread.
  void post(std::function<void()> task) override {
    {
      std::unique_lock lock(mutex_);
      if (!stopped_ && heldThread_ == std::this_thread::get_id()) {
        holding_ = true;
        changed_.wait(lock, [&] { return !holding_ || stopped_; });
      }
    }
    inner_->post(std::move(task));
  }
  bool isMainThread() const override { return inner_->isMainThread(); }

  // On the thread whose blocks are to be held, before it queues any.
  void holdThisThread() {
    std::lock_guard lock(mutex_);
    heldThread_ = std::this_thread::get_id();
  }
  bool holding() {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  void letGo() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  // Lets go of the held block, if any, and holds none from now on.
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    holding_ = false;
    changed_.notify_all();
  }
  const std::shared_ptr<platform::RunLoopDriver>& inner() const { return inner_; }

 private:
  const std::shared_ptr<platform::RunLoopDriver> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread::id heldThread_;
  bool holding_ = false;
  bool stopped_ = false;
};

// A setting another thread changes (a telemetry timer may write the user defaults) reaches the
// editor on the main thread only: no delivery on that thread holds the editor, whose last
// reference, and with it the widgets, would go there if the window let it go meanwhile.
TEST_F(ProjectViewControllerTest, ASettingChangedOnAnotherThreadNeverHoldsTheEditorThere) {
  present(false);
  const long references = editor_.use_count();
  auto driver = std::make_shared<ObserversTestHoldingDriver>(platform::MainQueue::driver());
  platform::MainQueue::setDriver(driver);
  std::atomic<bool> written = false;
  std::thread writer([&] {
    driver->holdThisThread();
    platform::UserDefaults::standard().set("ASettingChangedOnAnotherThread", platform::plist::Value(1));
    written = true;
  });
  // Each block the change queues for the main thread, from inside its deliveries on the writer.
  int held = 0;
  while (platform::testing::waitUntil([&] { return driver->holding() || written; }) && driver->holding()) {
    ++held;
    EXPECT_EQ(editor_.use_count(), references) << "block " << held;
    driver->letGo();
  }
  driver->stop();
  writer.join();
  platform::MainQueue::setDriver(driver->inner());
  EXPECT_GT(held, 0);
  drain();
}

}  // namespace
}  // namespace velto
