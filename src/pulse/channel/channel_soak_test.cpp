// A soak: logs from three threads into two units, through the real Pulse ingestion and HTTP
// client, against a server whose answers cycle through success, server errors, cut transfers and
// a hang; then a relaunch on the same store drains everything. Every log must reach the server,
// and a log may come again only after an answer that was not a complete success. Each phase lasts
// until the server has given its answer, and the relaunch until the store is empty, however slow
// the machine: real time only guards against a hang.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>

#include "platform/testing/scoped_env.h"
#include "platform/testing/wait.h"
#include "pulse/channel/channel_group_default.h"
#include "pulse/channel/channel_test_support.h"
#include "pulse/testing/ingestion_server.h"

namespace tlm {
namespace {

constexpr const char* kSoakAppSecret = "5c9b1e0a-7d41-4f0e-9a55-3be2c4d1f0aa";
constexpr int kLogs = 3000;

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

  // Each launch sends under an install id of its own.
  void launch() {
    makeClientOnFakeNetwork();
    installIds_.push_back(platform::Uuid::random());
    group_ = ChannelGroupDefault::create(client_, installIds_.back(), server_.url(""));
    group_->setAppSecret(std::string(kSoakAppSecret));
    queue_ = group_->logsDispatchQueue();
    pulse_ = group_->addChannelUnitWithConfiguration(config("Pulse"));
    analytics_ = group_->addChannelUnitWithConfiguration(config("Analytics", 30));
  }
  // As a new process would: once the old pipeline is gone, since a client that outlives the reset
  // for a moment (held by its transport thread) could still send a retry. `meanwhile` runs between
  // the two launches. False: the old one never went.
  [[nodiscard]] bool relaunch(const std::function<void()>& meanwhile) {
    drain();
    pulse_.reset();
    analytics_.reset();
    group_.reset();
    const std::weak_ptr<HttpClient> oldClient = client_;
    client_.reset();
    if (!platform::testing::waitUntil([&] { return oldClient.expired(); })) return false;
    DBStorage::resetForTesting();
    meanwhile();
    launch();
    return true;
  }
  // One round: timers (and every other round retries) come due, and the network goes down and up
  // again when the client paused itself or holds calls that a lost connection left waiting for
  // the network.
  void pump(bool retries) {
    advance(31);
    if (retries) advance(1200);
    if (client_->isPaused() || (retries && client_->pendingCallCount() > 0)) flipNetwork();
    drain();
  }
  // Pumps rounds while the transport works in real time, until `done` holds. False when it hung:
  // `progress`, a count of the steps towards `done` (requests sending the same logs again are
  // none), stood still for the hang guard's time.
  bool pumpUntil(const std::function<bool()>& done, const std::function<std::uint64_t()>& progress) {
    int round = 0;
    return platform::testing::waitUntilProgressing(
        [&] {
          pump(round++ % 2 == 1);
          return done();
        },
        progress);
  }
  // How many requests from index `first` on the server answered with an answer of this kind.
  int answeredSince(std::size_t first, const std::string& kind) const {
    int count = 0;
    for (const auto& request : server_.requestsFrom(first)) count += kindOf(request) == kind ? 1 : 0;
    return count;
  }
  // The launch that sent a request: 0 before the relaunch, 1 after it.
  std::size_t launchOf(const testing::RecordedRequest& request) const {
    const auto id = platform::Uuid::parse(request.header("Install-ID"));
    const auto found = std::find(installIds_.begin(), installIds_.end(), id.value_or(platform::Uuid()));
    EXPECT_NE(found, installIds_.end()) << request.header("Install-ID");
    return static_cast<std::size_t>(found - installIds_.begin());
  }
  static std::string kindOf(const testing::RecordedRequest& request) {
    return request.hung ? "hang" : request.cut ? "cut" : std::to_string(request.status);
  }
  std::uint64_t logsLeft() const {
    std::uint64_t left = 0;
    queue_->sync([&] { left = group_->storage()->countLogs(); });
    return left;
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
  std::vector<platform::Uuid> installIds_;
};

TEST_F(ChannelSoakTest, EveryLogReachesTheServerThroughFailuresAndARelaunch) {
  // A phase lasts until the server has given its answer `answers` times; a hang holds a unit's
  // batches, so only one is sure to come.
  struct Phase {
    int status;
    bool cut;
    bool hang;
    const char* kind;  // as kindOf names the server's answer
    int answers;
  };
  const std::vector<Phase> phases = {
      {200, false, false, "200", 3}, {500, false, false, "500", 3}, {503, false, false, "503", 3},
      {200, true, false, "cut", 3},  {200, false, false, "200", 3}, {503, false, false, "503", 3},
      {500, false, false, "500", 3}, {200, true, false, "cut", 3},  {200, false, true, "hang", 1}};
  const int perPhase = kLogs / static_cast<int>(phases.size());
  int enqueued = 0;
  for (const Phase& phase : phases) {
    SCOPED_TRACE(fmt::format("phase answering {}", phase.kind));
    const std::size_t phaseStart = server_.requestCount();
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
    const auto answered = [&] { return answeredSince(phaseStart, phase.kind); };
    ASSERT_TRUE(pumpUntil([&] { return answered() >= phase.answers; }, [&] { return std::uint64_t(answered()); }))
        << answeredSince(phaseStart, phase.kind) << " requests met the answer";
  }

  // The relaunch: hung answers are let go only once the old client is gone, so they are lost; and
  // before the new launch starts, whose first batch may leave at once and must not meet the hang.
  ASSERT_TRUE(relaunch([&] {
    server_.release();
    answerWith(server_, 200, false, false);
  })) << "the old client never went away";

  // A log leaves the store once the answer to its request is handled: an empty store is the end.
  std::uint64_t fewestLeft = UINT64_MAX;
  ASSERT_TRUE(pumpUntil(
      [&] {
        fewestLeft = std::min(fewestLeft, logsLeft());
        return fewestLeft == 0;
      },
      [&] { return fewestLeft; }))
      << logsLeft() << " logs never left the store";

  const auto requests = server_.requests();
  std::map<int, std::vector<std::size_t>> requestsOf;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto body = Json::parse(requests[i].body, nullptr, false);
    if (body.is_discarded()) continue;
    for (const auto& log : body["logs"]) requestsOf[std::stoi(log["properties"]["seq"].get<std::string>())].push_back(i);
  }
  EXPECT_EQ(requestsOf.size(), static_cast<std::size_t>(enqueued));
  const auto completeSuccess = [](const testing::RecordedRequest& r) {
    return r.status >= 200 && r.status < 300 && !r.cut && !r.hung;
  };
  for (int seq = 0; seq < enqueued; ++seq) {
    // The store empties only through successes: each log had one.
    const auto found = requestsOf.find(seq);
    EXPECT_TRUE(found != requestsOf.end() &&
                std::any_of(found->second.begin(), found->second.end(),
                            [&](std::size_t i) { return completeSuccess(requests[i]); }))
        << "seq " << seq << " never arrived with a success";
  }
  // Within a launch a success is the end of a log: only its last request may be one. Across the
  // relaunch anything goes: the old launch's success may have come after its client went away, or
  // not been handled yet, and the server may take a request of the old launch only after one of
  // the new, once the hung answers have freed its threads.
  for (const auto& [seq, indices] : requestsOf) {
    std::map<std::size_t, std::vector<std::size_t>> byLaunch;
    for (const std::size_t i : indices) byLaunch[launchOf(requests[i])].push_back(i);
    for (const auto& [launch, sent] : byLaunch) {
      for (std::size_t k = 0; k + 1 < sent.size(); ++k) {
        const auto& earlier = requests[sent[k]];
        EXPECT_FALSE(completeSuccess(earlier)) << "seq " << seq << " sent again in request " << sent[k + 1] << " after request "
                                      << sent[k] << " of the same launch (" << launch << ") was answered "
                                      << earlier.status;
      }
    }
  }
  EXPECT_EQ(storedCount("Pulse"), "0");
  EXPECT_EQ(storedCount("Analytics"), "0");
}

}  // namespace
}  // namespace tlm
