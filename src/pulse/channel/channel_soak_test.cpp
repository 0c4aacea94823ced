// A bounded soak: logs from three threads into two units, through the real Pulse ingestion and
// HTTP client, against a server whose answers cycle through success, server errors, cut
// transfers and a hang; then a relaunch on the same store drains everything. Every log must
// reach the server, and a log may come again only after an answer that was not a complete
// success.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "platform/testing/scoped_env.h"
#include "pulse/channel/channel_group_default.h"
#include "pulse/channel/channel_test_support.h"
#include "pulse/testing/ingestion_server.h"

namespace tlm {
namespace {

constexpr const char* kSoakAppSecret = "5c9b1e0a-7d41-4f0e-9a55-3be2c4d1f0aa";
constexpr int kDefaultLogs = 3000;
constexpr int kDefaultWallSeconds = 60;
// Raises the wall-time cap for manual runs.
constexpr const char* kCapVariable = "VELTO_CHANNEL_SOAK_SECONDS";

class ChannelSoakTest : public testing::ChannelFixture {
 protected:
  void SetUp() override {
    if (std::filesystem::is_directory("/dev/shm")) tmpfsTmp_.emplace("TMPDIR", "/dev/shm");
    ChannelFixture::SetUp();
    launch();
  }
  void TearDown() override {
    drain();
    units_.clear();
    group_.reset();
    server_.release();
    for (const auto& line : loggedLines()) EXPECT_EQ(line.text.find(kSoakAppSecret), std::string::npos) << line.text;
    ChannelFixture::TearDown();
    tmpfsTmp_.reset();
  }

  void launch() {
    makeClientOnFakeNetwork();
    group_ = ChannelGroupDefault::create(client_, platform::Uuid::random(), server_.url(""));
    group_->setAppSecret(std::string(kSoakAppSecret));
    queue_ = group_->logsDispatchQueue();
    pulse_ = group_->addChannelUnitWithConfiguration(config("Pulse"));
    analytics_ = group_->addChannelUnitWithConfiguration(config("Analytics", 30));
  }
  void relaunch() {
    drain();
    pulse_.reset();
    analytics_.reset();
    group_.reset();
    client_.reset();
    DBStorage::resetForTesting();
    launch();
  }
  // One round: timers and retries come due, the network goes down and up again when the client
  // paused itself or holds calls that a lost connection left waiting for the network, and the
  // transport gets a moment of real time.
  void pump(bool retries) {
    advance(31);
    if (retries) advance(1200);
    if (client_->isPaused() || (retries && client_->pendingCallCount() > 0)) flipNetwork();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    drain();
  }
  static void answerWith(testing::IngestionServer& server, int status, bool cut, bool hang) {
    testing::ScriptedAnswer answer;
    answer.statuses = {status};
    answer.closeMidResponse = cut;
    answer.hang = hang;
    server.script("/logs", answer);
  }
  std::shared_ptr<AbstractLog> seqLog(int seq) {
    auto log = std::make_shared<LogWithProperties>();
    testing::fillLog(*log);
    log->properties = Properties{{"seq", std::to_string(seq)}};
    return log;
  }

  std::optional<platform::testing::ScopedEnv> tmpfsTmp_;
  testing::IngestionServer server_;
  std::shared_ptr<ChannelGroupDefault> group_;
  std::shared_ptr<ChannelUnitProtocol> pulse_;
  std::shared_ptr<ChannelUnitProtocol> analytics_;
};

TEST_F(ChannelSoakTest, EveryLogReachesTheServerThroughFailuresAndARelaunch) {
  int capSeconds = kDefaultWallSeconds;
  if (const char* raised = std::getenv(kCapVariable)) capSeconds = std::max(capSeconds, std::atoi(raised));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(capSeconds);

  struct Phase {
    int status;
    bool cut;
    bool hang;
  };
  const std::vector<Phase> phases = {{200, false, false}, {500, false, false}, {503, false, false},
                                     {200, true, false},  {200, false, false}, {503, false, false},
                                     {500, false, false}, {200, true, false},  {200, false, true}};
  const int perPhase = kDefaultLogs / static_cast<int>(phases.size());
  int enqueued = 0;
  for (const Phase& phase : phases) {
    if (std::chrono::steady_clock::now() > deadline) break;
    answerWith(server_, phase.status, phase.cut, phase.hang);
    std::vector<std::thread> producers;
    const int first = enqueued;
    for (int t = 0; t < 3; ++t) {
      producers.emplace_back([&, t] {
        for (int seq = first + t; seq < first + perPhase; seq += 3)
          (seq % 2 ? pulse_ : analytics_)->enqueueItem(seqLog(seq), 1);
      });
    }
    for (auto& producer : producers) producer.join();
    enqueued += perPhase;
    for (int round = 0; round < 6; ++round) pump(round % 2 == 1);
  }

  // The relaunch: hung answers are let go only once the old client is gone, so they are lost.
  const std::size_t beforeRelaunch = server_.requestCount();
  relaunch();
  server_.release();
  answerWith(server_, 200, false, false);

  auto received = [&] {
    std::map<int, std::vector<std::size_t>> requestsOf;
    const auto requests = server_.requests();
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const auto body = Json::parse(requests[i].body, nullptr, false);
      if (body.is_discarded()) continue;
      for (const auto& log : body["logs"]) requestsOf[std::stoi(log["properties"]["seq"].get<std::string>())].push_back(i);
    }
    return requestsOf;
  };
  for (int round = 0; round < 400 && received().size() < static_cast<std::size_t>(enqueued); ++round) pump(true);

  const auto requestsOf = received();
  const auto requests = server_.requests();
  EXPECT_EQ(requestsOf.size(), static_cast<std::size_t>(enqueued));
  for (int seq = 0; seq < enqueued; ++seq) EXPECT_TRUE(requestsOf.count(seq)) << "seq " << seq << " never arrived";
  for (const auto& [seq, indices] : requestsOf) {
    for (std::size_t k = 0; k + 1 < indices.size(); ++k) {
      const auto& earlier = requests[indices[k]];
      const bool completeSuccess = earlier.status >= 200 && earlier.status < 300 && !earlier.cut && !earlier.hung;
      // Only a success still unprocessed when the old group went away may be followed by a
      // resend, and only after the relaunch.
      const bool acrossRelaunch = indices[k] < beforeRelaunch && indices[k + 1] >= beforeRelaunch;
      EXPECT_FALSE(completeSuccess && !acrossRelaunch)
          << "seq " << seq << " sent again after request " << indices[k] << " was answered " << earlier.status;
    }
  }
  // The run met every kind of answer.
  std::set<std::string> kinds;
  for (std::size_t i = 0; i < beforeRelaunch; ++i) {
    const auto& r = requests[i];
    kinds.insert(r.hung ? "hang" : r.cut ? "cut" : std::to_string(r.status));
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"200", "500", "503", "cut", "hang"}));
  EXPECT_EQ(storedCount("Pulse"), "0");
  EXPECT_EQ(storedCount("Analytics"), "0");
}

}  // namespace
}  // namespace tlm
