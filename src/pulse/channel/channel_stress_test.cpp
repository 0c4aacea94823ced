// Many logs, many threads: no accepted log is lost, memory stays bounded, nothing deadlocks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <thread>

#include "platform/testing/scoped_env.h"
#include "platform/testing/wait.h"
#include "pulse/channel/channel_group_default.h"
#include "pulse/channel/channel_test_support.h"

namespace tlm {
namespace {

using testing::ChannelFixture;

// Counts logs sent and not yet answered, keeps the highest count, and collects the session ids
// of every log that was answered with success. Called on the logs queue only.
class InFlightDelegate : public ChannelDelegate {
 public:
  void willSendLog(const std::shared_ptr<ChannelUnitProtocol>&, const std::shared_ptr<AbstractLog>&) override {
    maxInFlight = std::max(maxInFlight.load(), ++inFlight);
  }
  void didSucceedSendingLog(const std::shared_ptr<ChannelUnitProtocol>&, const std::shared_ptr<AbstractLog>& log) override {
    --inFlight;
    std::lock_guard guard(lock);
    succeeded.insert(log->sid.value_or("?"));
  }
  void didFailSendingLog(const std::shared_ptr<ChannelUnitProtocol>&, const std::shared_ptr<AbstractLog>&,
                         const std::optional<platform::Error>&) override {
    --inFlight;
    ++failed;
  }
  void didCompleteEnqueueingLog(const std::shared_ptr<ChannelUnitProtocol>&, const std::shared_ptr<AbstractLog>&,
                                const std::string&) override {
    ++completed;
  }
  std::size_t succeededCount() {
    std::lock_guard guard(lock);
    return succeeded.size();
  }

  std::atomic<long> inFlight{0};
  std::atomic<long> maxInFlight{0};
  std::atomic<long> failed{0};
  std::atomic<long> completed{0};
  std::mutex lock;
  std::set<std::string> succeeded;
};

// The store on a memory file system when there is one: these tests are about the channel, not
// about the disk's flush time.
class ChannelStressTest : public ChannelFixture {
 protected:
  void SetUp() override {
    // The fixture makes its data root under TMPDIR.
    if (std::filesystem::is_directory("/dev/shm")) tmpfsTmp_.emplace("TMPDIR", "/dev/shm");
    ChannelFixture::SetUp();
    group_ = ChannelGroupDefault::create(ingestion_);
    queue_ = group_->logsDispatchQueue();
    inFlight_ = std::make_shared<InFlightDelegate>();
    group_->addDelegate(inFlight_);
    ingestion_->setAutoAnswer(200);
  }
  void TearDown() override {
    drain();
    group_.reset();
    ChannelFixture::TearDown();
    tmpfsTmp_.reset();
  }
  // Moves the clock a flush interval at a time until every log of the group has been answered
  // with success, then lets the logs queue finish: the block that tells of a batch's success
  // deletes the batch from the store after telling. However long the whole takes on a busy
  // machine, it fails only when no batch succeeds for the hang guard's time (false).
  bool drainUntilSent(std::size_t expected) {
    const bool sent = platform::testing::waitUntilProgressing(
        [&] {
          advance(6);
          return inFlight_->succeededCount() >= expected;
        },
        [&] { return static_cast<std::uint64_t>(inFlight_->succeededCount()); });
    drain();
    return sent && inFlight_->succeededCount() == expected;
  }

  std::optional<platform::testing::ScopedEnv> tmpfsTmp_;
  std::shared_ptr<ChannelGroupDefault> group_;
  std::shared_ptr<InFlightDelegate> inFlight_;
};

TEST_F(ChannelStressTest, BurstDrainsWithBoundedMemory) {
  constexpr int kLogs = 10'000;
  auto unit = group_->addChannelUnitWithConfiguration(config("Burst"));
  for (int i = 0; i < kLogs; ++i) unit->enqueueItem(logNamed("seq" + std::to_string(i)), 1);
  ASSERT_TRUE(drainUntilSent(kLogs));
  EXPECT_LE(inFlight_->maxInFlight.load(), 3 * 50);
  EXPECT_EQ(inFlight_->failed.load(), 0);
  EXPECT_EQ(storedCount("Burst"), "0");
}

TEST_F(ChannelStressTest, ConcurrentEnqueueWhilePausingAndDisabling) {
  constexpr int kThreads = 4;
  constexpr int kLogsPerThread = 150;
  auto a = group_->addChannelUnitWithConfiguration(config("A"));
  auto b = group_->addChannelUnitWithConfiguration(config("B"));
  std::atomic<bool> done{false};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kLogsPerThread; ++i)
        ((i % 2) ? a : b)->enqueueItem(logNamed(fmt::format("t{}-{}", t, i)), 1);
    });
  }
  std::thread controller([&] {
    auto object = std::make_shared<int>(0);
    while (!done) {
      group_->pauseWithIdentifyingObject(object);
      a->setEnabled(false, false);
      b->pauseWithIdentifyingObject(object);
      group_->resumeWithIdentifyingObject(object);
      a->setEnabled(true, false);
      b->resumeWithIdentifyingObject(object);
      group_->setEnabled(false, false);
      group_->setEnabled(true, false);
    }
  });
  for (auto& producer : producers) producer.join();
  done = true;
  controller.join();
  drain();
  EXPECT_EQ(inFlight_->completed.load(), kThreads * kLogsPerThread);
  // Nothing was disabled with deletion, so every log gets through in the end.
  ASSERT_TRUE(drainUntilSent(kThreads * kLogsPerThread));
  EXPECT_EQ(inFlight_->failed.load(), 0);
}

}  // namespace
}  // namespace tlm
