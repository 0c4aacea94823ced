#include "ui/qt_run_loop_driver.h"

#include <QCoreApplication>
#include <QThread>

#include <thread>
#include <vector>

#include "platform/timer.h"
#include "ui/animator.h"
#include "ui/testing/ui_fixture.h"

namespace ui {
namespace {

class QtRunLoopDriverTest : public testing::UiFixture {};

TEST_F(QtRunLoopDriverTest, ConcurrentWorkersBlocksRunOnTheGuiThreadInOrder) {
  constexpr int kWorkers = 4;
  constexpr int kBlocksEach = 250;
  std::vector<std::vector<int>> seen(kWorkers);
  bool allOnGuiThread = true;
  QThread* gui = QCoreApplication::instance()->thread();
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      EXPECT_FALSE(platform::MainQueue::isMainThread());
      for (int i = 0; i < kBlocksEach; ++i) {
        platform::MainQueue::shared()->async([&, w, i] {
          if (QThread::currentThread() != gui) allOnGuiThread = false;
          seen[w].push_back(i);
        });
      }
    });
  }
  for (auto& worker : workers) worker.join();
  drain();
  EXPECT_TRUE(allOnGuiThread);
  for (int w = 0; w < kWorkers; ++w) {
    ASSERT_EQ(seen[w].size(), std::size_t(kBlocksEach));
    for (int i = 0; i < kBlocksEach; ++i) EXPECT_EQ(seen[w][i], i);
  }
  EXPECT_TRUE(platform::MainQueue::isMainThread());
}

// The host closes its driver before the application goes, while workers may still queue blocks
// (a crash in the application's event list at quit, when a worker posted into it): closed, the
// driver hands nothing more to the application, and the blocks wait in the main queue.
TEST_F(QtRunLoopDriverTest, AClosedDriverPostsNothingAndTheBlocksWait) {
  auto driver = std::make_shared<QtRunLoopDriver>();
  platform::MainQueue::setDriver(driver);
  int ran = 0;
  platform::MainQueue::shared()->async([&] { ++ran; });
  drain();
  EXPECT_EQ(ran, 1);

  platform::MainQueue::setDriver(nullptr);
  driver->close();
  std::thread worker([&] {
    driver->post([&] { ran += 100; });                    // a worker that took the driver before
    platform::MainQueue::shared()->async([&] { ++ran; });  // one that came after
  });
  worker.join();
  drain();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(platform::MainQueue::shared()->pendingCount(), 1u);

  // Put back, the queue runs what waited.
  QtRunLoopDriver::install();
  drain();
  EXPECT_EQ(ran, 2);
}

TEST_F(QtRunLoopDriverTest, AsyncFromMainIsNeverInline) {
  bool ran = false;
  platform::MainQueue::shared()->async([&] { ran = true; });
  EXPECT_FALSE(ran);
  drain();
  EXPECT_TRUE(ran);
}

TEST_F(QtRunLoopDriverTest, VirtualClockTimerFiresIntoTheQtLoop) {
  int fired = 0;
  auto timer = platform::Timer::start(platform::MainQueue::shared(),
                                      platform::TimerSchedule::once(std::chrono::milliseconds(500)), [&] { ++fired; });
  drain();
  EXPECT_EQ(fired, 0);
  clock().advance(std::chrono::milliseconds(499));
  drain();
  EXPECT_EQ(fired, 0);
  clock().advance(std::chrono::milliseconds(1));
  EXPECT_EQ(fired, 0);  // handed to the main queue, which runs from the Qt loop
  drain();
  EXPECT_EQ(fired, 1);
}

TEST_F(QtRunLoopDriverTest, AnimatorCompletionWaitsForThePlatformClock) {
  Animator::setEnabledForTesting(true);
  bool completed = false;
  Animator::run(Seconds(0.3), [] {}, [&](bool) { completed = true; });
  drain();
  EXPECT_FALSE(completed);
  clock().advance(std::chrono::milliseconds(300));
  drain();
  EXPECT_TRUE(completed);
  Animator::setEnabledForTesting(false);
}

}  // namespace
}  // namespace ui
