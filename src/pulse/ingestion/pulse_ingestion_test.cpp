// The Pulse ingestion through a real HTTP client against the loopback ingestion server.
#include "pulse/ingestion/pulse_ingestion.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <thread>

#include "pulse/http/http_error.h"
#include "pulse/ingestion/default_endpoints.h"
#include "pulse/ingestion/event_collector_ingestion.h"
#include "pulse/testing/ingestion_fixture.h"
#include "pulse/util/configuration_lock.h"
#include "pulse/util/pulse_user_defaults.h"

namespace tlm {
namespace {

using namespace std::chrono_literals;
using testing::containerOf;
using testing::csLog;
using testing::pulseContainer;
using testing::ScriptedAnswer;
using testing::SendRecorder;

// Given in lower case, so the tests can check that the Install-ID header is sent upper-cased.
constexpr const char* kInstallId = "c0ffee00-1234-4abc-8def-0123456789ab";

class PulseIngestionTest : public testing::IngestionFixture {
 protected:
  // Each test starts with a ready ingestion: built on the fixture's client, pointed at the
  // fixture's server, and with the app secret set.
  void SetUp() override {
    IngestionFixture::SetUp();
    ingestion_ = PulseIngestion::create(client_, base(), kInstallId);
    ingestion_->setAppSecret(kAppSecret);
  }
  void TearDown() override {
    // Released before the fixture's own teardown, so the ingestion is gone before the fixture
    // tears down.
    ingestion_.reset();
    IngestionFixture::TearDown();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  // Sends and waits for the completion.
  void sendAndWait(SendRecorder& outcome, std::shared_ptr<LogContainer> container = pulseContainer(2)) {
    // Uses the two-argument send, which reaches the Pulse eTag override and its batch-id call id.
    ingestion_->sendAsync(std::move(container), outcome.handler());
    ASSERT_TRUE(outcome.waitFor(1));
  }
  std::vector<std::string> linesAt(LogLevel level) const {
    // Collects one level's texts so that a failed expectation can print what was logged.
    std::vector<std::string> texts;
    for (const auto& line : loggedLines()) {
      if (line.level == level) texts.push_back(line.text);
    }
    return texts;
  }

  std::shared_ptr<PulseIngestion> ingestion_;
};

TEST(IngestionUrl, BuildsBasePathAndEncodedQuery) {
  struct Case {
    const char* base;
    const char* path;
    QueryStrings query;
    std::optional<std::string> expected;
  };
  const QueryStrings apiVersion{{"api-version", "1.0.0"}};
  // Each case gives base, path, query pairs and the expected text, or none when the joined text
  // does not parse.
  for (const Case& c : {
           Case{"http://127.0.0.1:8080", "/logs", apiVersion, "http://127.0.0.1:8080/logs?api-version=1.0.0"},
           Case{"http://127.0.0.1:8080/x", "/logs", apiVersion, "http://127.0.0.1:8080/x/logs?api-version=1.0.0"},
           Case{"https://events.example", "/EventCollector/1.0", {}, "https://events.example/EventCollector/1.0"},
           // Pairs keep their order; the whole query text is encoded once.
           Case{"https://h.example", "/logs", {{"z", "1"}, {"a", "two words"}, {"c", "Zürich"}},
                "https://h.example/logs?z=1&a=two%20words&c=Z%C3%BCrich"},
           Case{"not a url", "/logs", apiVersion, std::nullopt},
           Case{"", "/logs", apiVersion, std::nullopt},
       }) {
    SCOPED_TRACE(c.base);
    const auto url = HttpIngestion::buildURL(c.base, c.path, c.query);
    EXPECT_EQ(url ? std::optional<std::string>(url->string()) : std::nullopt, c.expected);
  }
}

TEST(IngestionUrl, DefaultEndpointsParse) {
  // The default endpoint constants must combine with their paths into URLs that parse.
  EXPECT_EQ(HttpIngestion::buildURL(kDefaultIngestionUrl, "/logs", {{"api-version", "1.0.0"}})->string(),
            "https://ingest.pulse.velto.invalid/logs?api-version=1.0.0");
  EXPECT_TRUE(Url::parse(std::string(kDefaultEventCollectorUrl) + "/EventCollector/1.0"));
}

TEST(IngestionETag, FirstHeaderNamedETagInAnyCase) {
  struct Case {
    HttpHeaders headers;
    std::optional<std::string> expected;
  };
  // Cases: a mixed-case "ETag", a lower-case "etag" beside another header, a response with only
  // other headers, and one with none.
  for (const Case& c : {Case{{{"ETag", "\"v1\""}}, "\"v1\""}, Case{{{"etag", "w/2"}, {"Content-Type", "x"}}, "w/2"},
                        Case{{{"Content-Type", "application/json"}}, std::nullopt}, Case{{}, std::nullopt}}) {
    HttpResponse response;
    response.statusCode = 200;
    response.headers = c.headers;
    EXPECT_EQ(HttpIngestion::eTagFromResponse(response), c.expected);
  }
}

TEST_F(PulseIngestionTest, PostsTheContainerWithItsHeaders) {
  server_.script("/logs", ScriptedAnswer{.statuses = {200}, .body = R"({"status":"ok"})"});
  // One small and one large batch, one on each side of the compression size checked below.
  for (const std::size_t logs : {1u, 20u}) {
    SCOPED_TRACE(logs);
    const auto container = pulseContainer(logs);
    SendRecorder outcome;
    sendAndWait(outcome, container);
    // The container's batch id comes back as the call id, not a random one.
    EXPECT_EQ(outcome.callId, "batch-1");
    EXPECT_FALSE(outcome.error);
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->statusCode, 200);
    ASSERT_TRUE(outcome.body);
    EXPECT_EQ(std::string(outcome.body->begin(), outcome.body->end()), R"({"status":"ok"})");

    const auto request = server_.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/logs");
    EXPECT_EQ(request.query, "api-version=1.0.0");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Install-ID"), "C0FFEE00-1234-4ABC-8DEF-0123456789AB");
    EXPECT_EQ(request.header("App-Secret"), kAppSecret);
    const std::string json = *container->serializeLog();
    // Compared as parsed JSON, so key order and spacing do not count.
    EXPECT_EQ(nlohmann::json::parse(request.body), nlohmann::json::parse(json));
    // Small batches go as they are, large ones compressed (the server inflates them).
    EXPECT_EQ(request.header("Content-Encoding"), json.size() >= 1400 ? "gzip" : "");
  }
  // Confirms that the 20-log batch really is on the compressed side.
  EXPECT_GE(pulseContainer(20)->serializeLog()->size(), 1400u);
  EXPECT_EQ(server_.requestCount(), 2u);
}

TEST_F(PulseIngestionTest, MovingTheEndpointKeepsTheQuery) {
  // A second server, so that moved sends can be told apart from ones reaching the first.
  testing::IngestionServer second;
  const std::string secondBase = "http://127.0.0.1:" + std::to_string(second.port()) + "/p";
  ingestion_->setBaseURL(secondBase);
  EXPECT_EQ(ingestion_->baseURL(), secondBase);
  // The path joins the new base's "/p" with "/logs"; the query is the one already in place.
  EXPECT_EQ(ingestion_->sendURL()->string(), secondBase + "/logs?api-version=1.0.0");
  SendRecorder moved;
  sendAndWait(moved);
  ASSERT_EQ(second.requestCount(), 1u);
  EXPECT_EQ(second.requests()[0].path, "/p/logs");
  EXPECT_EQ(second.requests()[0].query, "api-version=1.0.0");
  EXPECT_EQ(server_.requestCount(), 0u);

  // A base without a port clears the port; user and password come along.
  ingestion_->setBaseURL("https://user@ingest.example");
  // The new base has no port, so the earlier port is dropped, and its user part is taken over.
  EXPECT_EQ(ingestion_->sendURL()->string(), "https://user@ingest.example/logs?api-version=1.0.0");

  // A text that is not a URL keeps the URL in place.
  ingestion_->setBaseURL(secondBase);
  const std::string before = ingestion_->sendURL()->string();
  ingestion_->setBaseURL("not a url");
  EXPECT_EQ(ingestion_->sendURL()->string(), before);
  // The INFO line names both the kept URL and the refused text.
  EXPECT_TRUE(logged(LogLevel::Info, "Failed to update HTTP URL " + before + " with not a url"));
  SendRecorder kept;
  sendAndWait(kept);
  // The send after the refused move still reaches the second server.
  EXPECT_EQ(second.requestCount(), 2u);
  second.stop();
}

TEST_F(PulseIngestionTest, AFirstBaseThatDoesNotParseCanBeMovedToAGoodOne) {
  auto ingestion = PulseIngestion::create(client_, "not a url", kInstallId);
  EXPECT_FALSE(ingestion->sendURL());
  // Takes setBaseURL's rebuild branch, which also puts back the api-version query.
  ingestion->setBaseURL(base());
  ASSERT_TRUE(ingestion->sendURL());
  EXPECT_EQ(ingestion->sendURL()->string(), base() + "/logs?api-version=1.0.0");
}

TEST_F(PulseIngestionTest, NetworkFlagAndEnabledStateRefuseSends) {
  struct Case {
    const char* what;
    std::function<void()> disable;
    std::function<void()> enable;
  };
  const auto defaults = PulseUserDefaults::shared();
  // Two ways to refuse: the shared network flag, which isEnabled reads on each call, and the
  // ingestion's own enabled state.
  for (const Case& c : {
           Case{"network requests forbidden", [&] { defaults->setObject(false, "NetworkRequestsAllowed"); },
                [&] { defaults->setObject(true, "NetworkRequestsAllowed"); }},
           Case{"disabled with deletion", [&] { ingestion_->setEnabled(false, true); },
                [&] { ingestion_->setEnabled(true, false); }},
       }) {
    SCOPED_TRACE(c.what);
    const std::size_t before = server_.requestCount();
    c.disable();
    EXPECT_FALSE(ingestion_->isEnabled());
    clearLogged();
    SendRecorder refused;
    ingestion_->sendAsync(pulseContainer(1), refused.handler());
    // Counted without waiting, because a refusal calls the completion before sendAsync returns.
    ASSERT_EQ(refused.count(), 1);  // on the caller's thread
    // The refusal carries the batch id, since the Pulse override passes it on as call id.
    EXPECT_EQ(refused.callId, "batch-1");
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain, kErrorDomain);
    // Code 3 has a generic disabled text; the class name appears only in the WARNING line.
    EXPECT_EQ(refused.error->code, 3);
    EXPECT_EQ(refused.error->description, "The service is disabled.");
    EXPECT_FALSE(refused.response);
    EXPECT_TRUE(logged(LogLevel::Warning, "TLMPulseIngestion is disabled."));

    c.enable();
    EXPECT_TRUE(ingestion_->isEnabled());
    SendRecorder sent;
    sendAndWait(sent);
    EXPECT_FALSE(sent.error);
    EXPECT_EQ(server_.requestCount(), before + 1);  // only the second send went out
  }
}

TEST_F(PulseIngestionTest, InvalidContainersAreRefusedBeforeAnyRequest) {
  // A second kind of ingestion, on its own client and the same server, to show that it refuses the
  // same way.
  auto eventCollector = EventCollectorIngestion::create(HttpClient::create(), base());
  auto invalidLog = std::make_shared<LogWithProperties>();  // no type, time or device
  auto invalidCsLog = csLog("name", {kToken1});
  // With its version removed, the log fails validation.
  invalidCsLog->ver.reset();
  struct Case {
    const char* what;
    std::shared_ptr<IngestionProtocol> ingestion;
    std::shared_ptr<LogContainer> container;
    std::string batchId;
  };
  for (const Case& c : {
           // A null container reports an empty call id; the other cases report their containers'
           // batch ids.
           Case{"Pulse, none", ingestion_, nullptr, ""},
           Case{"Pulse, empty", ingestion_, containerOf({}), "batch-1"},
           Case{"Pulse, invalid log", ingestion_, containerOf({pulseContainer(1)->logs[0], invalidLog}), "batch-1"},
           Case{"Event Collector, empty", eventCollector, containerOf({}, "ec-1"), "ec-1"},
           Case{"Event Collector, invalid log", eventCollector, containerOf({invalidCsLog}, "ec-2"), "ec-2"},
       }) {
    SCOPED_TRACE(c.what);
    clearLogged();
    SendRecorder refused;
    c.ingestion->sendAsync(c.container, refused.handler());
    ASSERT_EQ(refused.count(), 1);
    EXPECT_EQ(refused.callId, c.batchId);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, 1);
    EXPECT_EQ(refused.error->description, "Invalid log container.");
    EXPECT_TRUE(logged(LogLevel::Error, "Invalid log container."));
  }
  // No case reached the server.
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(PulseIngestionTest, WithoutAppSecretNothingIsSentAndNobodyIsCalled) {
  auto ingestion = PulseIngestion::create(client_, base(), kInstallId);
  // A fresh ingestion has no secret until setAppSecret is called; the fixture's one has.
  EXPECT_FALSE(ingestion->isReadyToSend());
  EXPECT_TRUE(ingestion_->isReadyToSend());
  SendRecorder outcome;
  // Dropped with an ERROR line; its completion is never called.
  ingestion->sendAsync(pulseContainer(1), outcome.handler());
  EXPECT_TRUE(logged(LogLevel::Error, "Pulse ingestion is used without app secret."));
  // A send that went out after it would arrive first at the server.
  SendRecorder probe;
  sendAndWait(probe);
  EXPECT_EQ(server_.requestCount(), 1u);
  // Even after the probe's round trip, the first send has made no request and called no
  // completion.
  EXPECT_EQ(outcome.count(), 0);
}

TEST_F(PulseIngestionTest, RequestLogMasksTheAppSecret) {
  SendRecorder outcome;
  sendAndWait(outcome);
  // The expected mask: the first 28 characters of the secret as '*', the rest unchanged.
  const std::string masked = std::string(28, '*') + std::string(kAppSecret).substr(28);
  EXPECT_TRUE(logged(LogLevel::Verbose, "URL: " + base() + "/logs?api-version=1.0.0"));
  EXPECT_TRUE(loggedContaining(LogLevel::Verbose, "App-Secret = " + masked));
  EXPECT_TRUE(loggedContaining(LogLevel::Verbose, "Install-ID = C0FFEE00-1234-4ABC-8DEF-0123456789AB"));
  EXPECT_TRUE(loggedContaining(LogLevel::Verbose, "Headers: "));
}

TEST_F(PulseIngestionTest, ResponseLogByContentType) {
  struct Case {
    std::string contentType;
    std::string body;
    std::string payload;
  };
  // Each case gives the response content type, its body and the payload expected in the VERBOSE
  // line: JSON pretty-printed, a non-text type hidden, other text as is, and an empty body as an
  // empty payload.
  for (const Case& c : {
           Case{"application/json", R"({"a":1})", "{\n  \"a\": 1\n}"},
           Case{"application/json; charset=utf-8", R"({"b":[true]})", "{\n  \"b\": [\n    true\n  ]\n}"},
           Case{"image/png", "\x89PNG\r\n", "<binary>"},
           Case{"text/plain", "all fine", "all fine"},
           Case{"application/xml", "<ok/>", "<ok/>"},
           Case{"text/plain", "", ""},
       }) {
    SCOPED_TRACE(c.contentType + " " + c.body);
    server_.script("/logs", ScriptedAnswer{.statuses = {202}, .contentType = c.contentType, .body = c.body});
    clearLogged();
    SendRecorder outcome;
    sendAndWait(outcome);
    // On failure, prints every VERBOSE line that was logged.
    EXPECT_TRUE(logged(LogLevel::Verbose, "HTTP response received with status code: 202, payload:\n" + c.payload))
        << ::testing::PrintToString(linesAt(LogLevel::Verbose));
  }
}

TEST_F(PulseIngestionTest, TransportErrorLogsTheDebugLineOnly) {
  const int port = server_.port();
  server_.stop();  // nothing listens there any more: connection refused
  ingestion_->setBaseURL("http://127.0.0.1:" + std::to_string(port));
  clearLogged();
  SendRecorder outcome;
  sendAndWait(outcome);
  ASSERT_TRUE(outcome.error);
  // The DEBUG line carries the client's own code and domain for the failure.
  EXPECT_TRUE(loggedContaining(LogLevel::Debug, "HTTP request error with code: " + std::to_string(outcome.error->code) +
                                                    ", domain: " + outcome.error->domain + ", description: "));
  // No response line follows a transport error.
  EXPECT_FALSE(loggedContaining(LogLevel::Verbose, "HTTP response received"));
}

TEST_F(PulseIngestionTest, NothingIsFormattedBelowVerbose) {
  // Both levels are less detailed than Verbose, so neither should format the request or response
  // logging.
  for (const LogLevel level : {LogLevel::Debug, LogLevel::Assert}) {
    Logger::setCurrentLogLevel(level);
    // Counts every text block our request and response logging hands to the handler.
    std::atomic<int> formatted{0};
    // Counts only blocks from the two logging functions, found by function name, and runs each
    // block as the logger would.
    Logger::setLogHandler([&](const TextBlock& text, LogLevel, std::string_view, const char*, const char* function,
                              std::uint32_t) {
      const std::string_view name = function ? function : "";
      if (name == "willSendHTTPRequestToURL" || name == "printResponse") {
        ++formatted;
        if (text) text();
      }
    });
    server_.script("/logs", ScriptedAnswer{.statuses = {200}, .body = R"({"a":1})"});
    SendRecorder outcome;
    sendAndWait(outcome);
    // Both functions return before building any text, so no block reaches the handler.
    EXPECT_EQ(formatted.load(), 0);
    // Removed so that this handler, which refers to the loop's locals, is not called after them.
    Logger::setLogHandler(nullptr);
  }
}

// One thread holds the configuration mutex and flips the ingestion on and off, as the entry point
// does through the channel group; the other sends, reading the network flag each time. Before the
// one mutex both took their locks in opposite orders and could wait for each other for good.
TEST_F(PulseIngestionTest, ConcurrentEnablingAndSendingFinish) {
  constexpr int kRounds = 10'000;
  Logger::setCurrentLogLevel(LogLevel::Assert);
  client_->setEnabled(false);  // the client answers at once under its own lock: no network needed
  const auto container = pulseContainer(1);
  std::atomic<int> completions{0};
  std::thread flipper([&] {
    for (int i = 0; i < kRounds; ++i) {
      std::lock_guard lock(configurationMutex());
      // Network is allowed except when i is a multiple of 3, and the ingestion is enabled on even
      // i, so the sends meet all four mixes of the two.
      PulseUserDefaults::shared()->setObject(i % 3 != 0, "NetworkRequestsAllowed");
      ingestion_->setEnabled(i % 2 == 0, false);
    }
  });
  std::thread sender([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Counts every completion, whether refused by the ingestion or answered by the disabled
      // client.
      ingestion_->sendAsync(container, [&](const std::string&, auto, auto, auto) { ++completions; });
    }
  });
  flipper.join();
  sender.join();
  EXPECT_EQ(completions.load(), kRounds);  // refused by the ingestion or by the client, each once
  // The disabled client sends nothing, so the server sees no request.
  EXPECT_EQ(server_.requestCount(), 0u);
}

}  // namespace
}  // namespace tlm
