// The crash service under concurrent use: several threads hand logs and handled errors to the
// service while the logs queue stores them and releases their buffer slots.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/application.h"
#include "pulse/testing/pulse_test_support.h"
#include "pulse_crashes/buffer/crashes_log_buffer.h"
#include "pulse_crashes/crashes.h"
#include "pulse_crashes/testing/crashes_fixture.h"

namespace tlm {
namespace {

class CrashesConcurrencyTest : public testing::CrashesEntryFixture {};

TEST_F(CrashesConcurrencyTest, ConcurrentLogsAndHandledErrorsFillAndFreeTheBuffer) {
  startWithServer({Crashes::serviceClass()});
  const auto crashes = Crashes::sharedInstance();
  const auto unit = crashes->channelUnit();
  std::vector<std::thread> threads;
  std::atomic<int> tracked{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        auto log = std::make_shared<StartServiceLog>();
        log->services = std::vector<std::string>{"thread-" + std::to_string(t) + "-" + std::to_string(i)};
        unit->enqueueItem(log, Crashes::kFlagsNormal);
        if (i % 10 == 0 && Crashes::trackError(platform::Error{"com.velto.test", t, "broken"}, Properties{{"i", "1"}},
                                               std::nullopt)) {
          ++tracked;
        }
      }
    });
  }
  // Meanwhile the service is read and its delegate changed.
  for (int i = 0; i < 50; ++i) {
    (void)Crashes::lastSessionCrashReport();
    (void)crashes->crashFiles();
    Crashes::setDelegate(nullptr);
  }
  for (auto& thread : threads) thread.join();
  drain();
  EXPECT_EQ(tracked.load(), 20);
  std::size_t filled = 0;
  for (const auto& slot : tlmCrashesLogBuffer) filled += slot.buffer.length > 0 ? 1 : 0;
  EXPECT_EQ(filled, 0u) << "every stored log left its slot";
}

}  // namespace
}  // namespace tlm
