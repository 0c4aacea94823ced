// The Event Collector ingestion through a real HTTP client against the loopback ingestion server.
#include "pulse/ingestion/event_collector_ingestion.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "pulse/ingestion/ticket_cache.h"
#include "pulse/testing/ingestion_fixture.h"
#include "pulse/util/utility.h"

namespace tlm {
namespace {

using testing::containerOf;
using testing::csLog;
using testing::ScriptedAnswer;
using testing::SendRecorder;

class EventCollectorIngestionTest : public testing::IngestionFixture {
 protected:
  void SetUp() override {
    IngestionFixture::SetUp();
    // Points the ingestion at the loopback server the fixture started, so each send is a real HTTP
    // round trip.
    ingestion_ = EventCollectorIngestion::create(client_, "http://127.0.0.1:" + std::to_string(server_.port()));
  }
  void TearDown() override {
    // Released before the fixture tears down the client and server it uses.
    ingestion_.reset();
    IngestionFixture::TearDown();
  }
  // Sends the logs as batch "ec-batch", checks for one completion with that call id and no error,
  // and checks that exactly one request reached the server, then returns that request.
  testing::RecordedRequest sendAndWait(std::vector<std::shared_ptr<AbstractLog>> logs) {
    SendRecorder outcome;
    const std::size_t before = server_.requestCount();
    ingestion_->sendAsync(containerOf(std::move(logs), "ec-batch"), outcome.handler());
    EXPECT_TRUE(outcome.waitFor(1));
    EXPECT_EQ(outcome.callId, "ec-batch");
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(server_.requestCount(), before + 1);
    return server_.requests().back();
  }

  std::shared_ptr<EventCollectorIngestion> ingestion_;
};

TEST_F(EventCollectorIngestionTest, FixedPartsOfEveryRequest) {
  const auto request = sendAndWait({csLog("one", {kToken1})});
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/EventCollector/1.0");
  EXPECT_EQ(request.query, "");
  EXPECT_EQ(request.header("Content-Type"), "application/x-json-stream; charset=utf-8");
  EXPECT_EQ(request.header("Client-Version"), "ACS-iOS-ObjectiveC-no-" + std::string(Utility::sdkVersion()) + "-no");
  // The manual clock's wall time, in milliseconds.
  EXPECT_EQ(request.header("Upload-Time"), std::to_string(static_cast<std::int64_t>(Utility::nowInMilliseconds())));
  EXPECT_EQ(request.header("Upload-Time"), "1704067200000");
  // The constant 2 reaches the base class through the constructor.
  EXPECT_EQ(ingestion_->maxNumberOfConnections(), 2);
  EXPECT_TRUE(ingestion_->isReadyToSend());
}

TEST_F(EventCollectorIngestionTest, ApiKeyHoldsTheDistinctTokensSorted) {
  struct Case {
    std::vector<std::vector<std::string>> tokensPerLog;
    std::string apiKey;
  };
  // Duplicate tokens collapse, and the listed order is sorted whatever the log order. A log with
  // no tokens gives an empty value.
  for (const Case& c : {
           Case{{{kToken1}, {kToken1}}, kToken1},
           Case{{{kToken2}, {kToken1}}, std::string(kToken1) + "," + kToken2},
           Case{{{kToken1, kToken2}, {kToken2}}, std::string(kToken1) + "," + kToken2},
           Case{{{}}, ""},
       }) {
    std::vector<std::shared_ptr<AbstractLog>> logs;
    for (const auto& tokens : c.tokensPerLog) logs.push_back(csLog("e", tokens));
    // The headers as built: the loopback server drops a header whose value is empty.
    const auto headers = ingestion_->getHeaders(*containerOf(logs), std::nullopt);
    ASSERT_TRUE(headers && headers->count("apikey"));
    EXPECT_EQ(headers->at("apikey"), c.apiKey);
    // The same value end to end, where the empty case matches because a header missing on the
    // server reads as empty.
    EXPECT_EQ(sendAndWait(logs).header("apikey"), c.apiKey);
  }
}

TEST_F(EventCollectorIngestionTest, TicketsFromTheSharedCache) {
  const auto cache = TicketCache::sharedInstance();
  // Stores ticket "p:<kTicketToken>" under key-b and "d:other" under key-a.
  cache->setTicket(std::string("p:") + kTicketToken, "key-b");
  cache->setTicket("d:other", "key-a");
  struct Case {
    std::optional<std::vector<std::string>> ticketKeys;
    std::optional<std::string> tickets;  // none: no header
  };
  // No keys, an empty list and an unknown key all leave the header out. In the last case the
  // unknown key is skipped and key-a comes first, as object keys are sorted.
  for (const Case& c : {
           Case{std::nullopt, std::nullopt},
           Case{std::vector<std::string>{}, std::nullopt},
           Case{std::vector<std::string>{"unknown"}, std::nullopt},
           Case{std::vector<std::string>{"key-b"}, R"({"key-b":"p:)" + std::string(kTicketToken) + R"("})"},
           Case{std::vector<std::string>{"key-b", "unknown", "key-a"},
                R"({"key-a":"d:other","key-b":"p:)" + std::string(kTicketToken) + R"("})"},
       }) {
    const auto request = sendAndWait({csLog("e", {kToken1}, c.ticketKeys)});
    bool present = false;
    // Presence is checked by scanning, since header() reads as empty for a missing header too.
    for (const auto& [name, value] : request.headers) present = present || name == "Tickets";
    EXPECT_EQ(present, c.tickets.has_value());
    if (c.tickets) {
      EXPECT_EQ(request.header("Tickets"), *c.tickets);
    }
  }
}

TEST_F(EventCollectorIngestionTest, BodyHasOneCompactObjectPerLine) {
  const auto logs = std::vector<std::shared_ptr<AbstractLog>>{csLog("first", {kToken1}), csLog("second", {kToken1}),
                                                             csLog("third", {kToken2})};
  const auto request = sendAndWait(logs);
  ASSERT_FALSE(request.body.empty());
  EXPECT_EQ(request.body.back(), '\n');
  std::istringstream lines(request.body);
  std::string line;
  std::vector<std::string> names;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.find_first_of(" \t\r"), std::string::npos) << line;  // compact
    const auto json = nlohmann::json::parse(line);
    ASSERT_TRUE(json.is_object());
    names.push_back(json.at("name"));
  }
  // getline splits at newlines, so the names in order show one object per log in container order.
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(EventCollectorIngestionTest, VerboseLogsMaskTokensTicketsAndResponseTokens) {
  TicketCache::sharedInstance()->setTicket(std::string("p:") + kTicketToken, "key");
  server_.script("/EventCollector/1.0",
                 ScriptedAnswer{.statuses = {200}, .body = R"({"acc":1,"token" : "abc","other":{"token":"xyz"}})"});
  sendAndWait({csLog("e", {kToken1}, std::vector<std::string>{"key"}), csLog("e", {kToken2})});

  // All but the last 8 characters turned into stars, matching the masking checked below.
  const auto last8 = [](const std::string& token) { return std::string(token.size() - 8, '*') + token.substr(token.size() - 8); };
  EXPECT_TRUE(loggedContaining(LogLevel::Verbose, "apikey = " + last8(kToken1) + "," + last8(kToken2)));
  EXPECT_TRUE(loggedContaining(LogLevel::Verbose, R"(Tickets = {"key":"p:***"})"));
  EXPECT_TRUE(loggedContaining(LogLevel::Verbose, R"("token" : "***")"));
  EXPECT_FALSE(loggedContaining(LogLevel::Verbose, "abc"));
  EXPECT_FALSE(loggedContaining(LogLevel::Verbose, "xyz"));
}

TEST(EventCollectorMasking, TokensTicketsAndResponses) {
  // "0123456789ab" has 12 characters: 4 stars, then the last 8 kept. "short", with fewer than 8,
  // comes out as stars of its own length.
  EXPECT_EQ(EventCollectorIngestion::obfuscateTargetTokens("0123456789ab,short"), "****456789ab,*****");
  EXPECT_EQ(EventCollectorIngestion::obfuscateTargetTokens(""), "");
  EXPECT_EQ(EventCollectorIngestion::obfuscateTickets(R"({"k1":"p:abc","k2":"d:xyz"})"), R"({"k1":"p:***","k2":"d:***"})");
  // A null HTTP client is enough because only the masking methods are called.
  const auto ingestion = EventCollectorIngestion::create(nullptr, "https://events.example");
  // Only the token with a value is masked, and its spacing becomes the template's " : ".
  // "token":"" keeps its form because the pattern needs a nonempty value.
  EXPECT_EQ(ingestion->obfuscateResponsePayload("{\n  \"token\": \"abc\",\n  \"token\":\"\",\n  \"n\": 1\n}"),
            "{\n  \"token\" : \"***\",\n  \"token\":\"\",\n  \"n\": 1\n}");
}

}  // namespace
}  // namespace tlm
