// A small program that launches the telemetry the way the application does, for end-to-end tests
// that run it as a child process against the loopback ingestion server.
//
// Environment: VELTO_PULSE_APP_SECRET (the app secret), VELTO_PULSE_LOG_URL (the server's base
// URL), VELTO_HOME (the data root: user defaults and the log store live under it).
// Arguments: [count] [run tag]. `count` logs (a multiple of 100) are enqueued, half from the main
// thread into "Analytics", half from a worker into "Crashes", each carrying a "seq" property
// "<tag>-<a|c>-<n>". The program then goes to the background and back, waits until the log store
// is empty, and ends through will-terminate. It sets itself no deadline: however slow the machine,
// it delivers or the test that started it calls it hung and kills it.
//
// The main thread runs the main queue. Reachability comes from the test kit's fake monitor
// (reachable); the clock is the real one. Every telemetry line goes to stderr at VERBOSE.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/application.h"
#include "platform/main_queue.h"
#include "pulse/channel/channel_group_default.h"
#include "pulse/model/abstract_log.h"
#include "pulse/pulse.h"
#include "pulse/testing/fake_reachability.h"
#include "pulse/testing/test_services.h"
#include "pulse/util/logger.h"

namespace {

// Runs the main queue's tasks on the thread that calls run().
class BlockingRunLoop final : public platform::RunLoopDriver {
 public:
  BlockingRunLoop() : mainThread_(std::this_thread::get_id()) {}
  void post(std::function<void()> task) override {
    std::lock_guard guard(lock_);
    tasks_.push_back(std::move(task));
    changed_.notify_all();
  }
  bool isMainThread() const override { return std::this_thread::get_id() == mainThread_; }
  // Runs tasks until `done` answers true (checked before each task, and every 50 ms without one).
  void runUntil(const std::function<bool()>& done) {
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, std::chrono::milliseconds(50), [&] { return !tasks_.empty(); });
        if (tasks_.empty()) continue;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  const std::thread::id mainThread_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
};

std::shared_ptr<tlm::AbstractLog> taggedLog(const std::string& seq) {
  auto log = std::make_shared<tlm::LogWithProperties>();
  log->type = "e2e";
  log->properties = tlm::Properties{{"seq", seq}};
  return log;
}

void enqueue(const std::shared_ptr<tlm::ChannelUnitProtocol>& unit, const std::string& prefix, int count) {
  if (!unit) return;
  for (int i = 0; i < count; ++i) unit->enqueueItem(taggedLog(prefix + std::to_string(i)), 1);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100;
  const std::string tag = argc > 2 ? argv[2] : "run";
  const char* secret = std::getenv("VELTO_PULSE_APP_SECRET");
  const char* logUrl = std::getenv("VELTO_PULSE_LOG_URL");
  if (secret == nullptr || logUrl == nullptr || count < 0 || count % 100 != 0) {
    std::fprintf(stderr, "usage: VELTO_PULSE_APP_SECRET=... VELTO_PULSE_LOG_URL=... %s [count] [tag]\n",
                 argv[0]);
    return 2;
  }

  auto loop = std::make_shared<BlockingRunLoop>();
  platform::MainQueue::setDriver(loop);
  tlm::testing::FakeReachability::install(std::make_shared<tlm::testing::FakeReachability>());
  tlm::Pulse::setLogLevel(tlm::LogLevel::Verbose);

  tlm::Pulse::setLogUrl(logUrl);
  tlm::Pulse::start(secret, {tlm::testing::TestCrashes::serviceClass(), tlm::testing::TestAnalytics::serviceClass()});
  const auto group = std::dynamic_pointer_cast<tlm::ChannelGroupDefault>(tlm::Pulse::sharedInstance()->channelGroup());
  if (!group) return 3;

  auto& app = platform::Application::shared();
  app.setState(platform::ApplicationState::Active);
  std::thread worker([&] { enqueue(tlm::testing::TestCrashes::sharedInstance()->channelUnit(), tag + "-c-", count / 2); });
  enqueue(tlm::testing::TestAnalytics::sharedInstance()->channelUnit(), tag + "-a-", count / 2);
  worker.join();
  // Every log is in the store once the logs queue has run what was queued so far.
  group->logsDispatchQueue()->sync([] {});
  std::printf("stored %d\n", count);
  std::fflush(stdout);

  app.setState(platform::ApplicationState::Background);
  app.setState(platform::ApplicationState::Active);

  loop->runUntil([&] {
    std::uint64_t left = 1;
    group->logsDispatchQueue()->sync([&] { left = group->storage()->countLogs(); });
    return left == 0;
  });
  app.willTerminate();
  std::printf("delivered\n");
  std::fflush(stdout);
  // Leave without running static destructors while the telemetry's threads may still be running.
  std::_Exit(0);
}
