// The memory-pressure source: levels of its mask reach the handler on its queue, cancel stops
// it, and on this machine's kernel the pressure-stall triggers are set up or cleanly refused.
#include "platform/memory_pressure_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/platform_fixture.h"

namespace platform {
namespace {

class MemoryPressureSourceTest : public testing::PlatformFixture {
 protected:
  void TearDown() override {
    MemoryPressureSource::setPressurePathForTesting(nullptr);
    PlatformFixture::TearDown();
  }
};

TEST_F(MemoryPressureSourceTest, LevelsOfTheMaskReachTheHandlerOnItsQueueUntilCancelled) {
  // No kernel trigger: a busy machine's real memory stalls would add events of their own.
  MemoryPressureSource::setPressurePathForTesting((dataRoot() / "no-such-file").c_str());
  const auto source =
      MemoryPressureSource::create(MemoryPressureSource::kWarning | MemoryPressureSource::kCritical, DispatchQueue::main());
  int calls = 0;
  source->setEventHandler([&] { ++calls; });
  source->fireForTesting(MemoryPressureSource::kWarning);  // not resumed yet: ignored
  runLoop().runUntilIdle();
  EXPECT_EQ(calls, 0);

  source->resume();
  struct Row {
    MemoryPressureSource::EventMask level;
    int expectedCalls;
  };
  for (const Row& row : {Row{MemoryPressureSource::kWarning, 1}, Row{MemoryPressureSource::kNormal, 1},
                         Row{MemoryPressureSource::kCritical, 2}}) {
    const int before = calls;
    source->fireForTesting(row.level);
    EXPECT_EQ(calls, before) << "the handler runs on the queue, not inside the firing call";
    runLoop().runUntilIdle();
    EXPECT_EQ(calls, row.expectedCalls) << row.level;
  }
  EXPECT_EQ(source->data(), MemoryPressureSource::kCritical);

  source->fireForTesting(MemoryPressureSource::kWarning);
  source->cancel();  // an event queued before the cancel is dropped too
  runLoop().runUntilIdle();
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(source->isCancelled());
}

TEST_F(MemoryPressureSourceTest, KernelTriggersAreSetUpOrCleanlyRefused) {
  // The real file: where this kernel grants triggers both levels are watched, else none.
  std::error_code error;
  const bool hasPsi = std::filesystem::exists(MemoryPressureSource::kPressurePath, error);
  {
    const auto source =
        MemoryPressureSource::create(MemoryPressureSource::kWarning | MemoryPressureSource::kCritical, DispatchQueue::main());
    source->resume();
    const auto watched = source->watchedLevels();
    EXPECT_TRUE(watched == 0 || watched == (MemoryPressureSource::kWarning | MemoryPressureSource::kCritical)) << watched;
    if (!hasPsi) EXPECT_EQ(watched, 0u);
    source->cancel();
  }  // the watcher thread ends with the source

  // No such file: nothing watched, the source still works by hand.
  MemoryPressureSource::setPressurePathForTesting((dataRoot() / "no-such-file").c_str());
  const auto missing = MemoryPressureSource::create(MemoryPressureSource::kWarning, DispatchQueue::main());
  int calls = 0;
  missing->setEventHandler([&] { ++calls; });
  missing->resume();
  EXPECT_EQ(missing->watchedLevels(), 0u);
  missing->fireForTesting(MemoryPressureSource::kWarning);
  runLoop().runUntilIdle();
  EXPECT_EQ(calls, 1);

  // A file that is no trigger (accepts the write, never reports POLLPRI): no event, no spin.
  const auto plain = dataRoot() / "plain";
  std::ofstream(plain) << "";
  MemoryPressureSource::setPressurePathForTesting(plain.c_str());
  auto notATrigger = MemoryPressureSource::create(MemoryPressureSource::kWarning, DispatchQueue::main());
  notATrigger->resume();
  notATrigger.reset();  // cancels and joins the watcher
}

}  // namespace
}  // namespace platform
