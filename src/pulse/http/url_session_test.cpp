// The client over a real URL session against servers the test starts on 127.0.0.1.
#include "pulse/http/url_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <condition_variable>
#include <thread>

#include "pulse/http/http_client.h"
#include "pulse/http/http_error.h"
#include "platform/testing/closed_port.h"
#include "platform/testing/wait.h"
#include "pulse/testing/fake_reachability.h"
#include "pulse/testing/guarded_session.h"
#include "pulse/testing/ingestion_server.h"
#include "pulse/testing/http_fixture.h"

namespace tlm {
namespace {

using namespace std::chrono_literals;
using testing::FakeReachability;
using Recorder = testing::CompletionRecorder;
using testing::IngestionServer;
using testing::ScriptedAnswer;


// Resets the client before stopping the server, so no call of the client is still in flight when
// the server goes away; the base fixture tears down last.
class LoopbackHttpTest : public testing::HttpFixture {
 protected:
  void TearDown() override {
    client_.reset();
    server_.stop();
    HttpFixture::TearDown();
  }
  // An idle limit of its own only for the test of that limit.
  void makeClient(std::optional<std::chrono::seconds> idleTimeout = std::nullopt) {
    // Drops any earlier client first, so a test can build a fresh client per round while its
    // recorder stays the same.
    client_.reset();
    useNewMonitor();
    HttpClient::Configuration configuration;
    configuration.sessionOptions = testing::guardedSessionOptions();
    // Only the idle limit is overridden; every other session option comes from
    // guardedSessionOptions.
    if (idleTimeout) configuration.sessionOptions.idleTimeout = *idleTimeout;
    client_ = HttpClient::create(std::move(configuration));
    // Drains the run loop before the test posts its first call.
    runLoop().runUntilIdle();
  }
  // Each post carries one App-Secret header and, by default, a ten-byte body; the recorder's
  // handler records the completion.
  void post(Recorder& outcome, const std::string& url, platform::Data body = platform::Data(10, 'a')) {
    client_->sendAsync(url, "POST", {{"App-Secret", "s"}}, std::move(body), outcome.handler());
  }
  IngestionServer server_;
};

// A body of 1399 bytes goes out plain with Content-Length 1399, and one of 1400 bytes goes out
// gzip-encoded and shorter, so the threshold is inclusive at 1400.
TEST_F(LoopbackHttpTest, CompressionThresholdOnTheWire) {
  makeClient();
  std::string text;
  while (text.size() < 1400) text += R"({"type":"event","name":"opened"},)";
  for (std::size_t size : {1399u, 1400u}) {
    SCOPED_TRACE(size);
    const platform::Data body(text.begin(), text.begin() + static_cast<long>(size));
    Recorder outcome;
    post(outcome, server_.url("/logs?api-version=1.0.0"), body);
    ASSERT_TRUE(outcome.waitFor(1));
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->statusCode, 200);
    // The last recorded request is the one just sent, because the wait above saw this call
    // complete.
    const auto recorded = server_.requests().back();
    EXPECT_EQ(recorded.method, "POST");
    EXPECT_EQ(recorded.path, "/logs");
    EXPECT_EQ(recorded.query, "api-version=1.0.0");
    EXPECT_EQ(recorded.body, std::string(body.begin(), body.end()));
    EXPECT_EQ(recorded.header("Content-Type"), "application/json");
    EXPECT_EQ(recorded.header("App-Secret"), "s");
    // An empty result means no Expect value reached the server.
    EXPECT_EQ(recorded.header("Expect"), "");
    if (size < 1400) {
      EXPECT_EQ(recorded.header("Content-Encoding"), "");
      EXPECT_EQ(recorded.header("Content-Length"), "1399");
    } else {
      EXPECT_EQ(recorded.header("Content-Encoding"), "gzip");
      EXPECT_LT(std::stoul(recorded.header("Content-Length")), 1400u);
    }
  }
}

// A compressor that returns no data makes compression fail; the 3000-byte body, above the
// threshold, still arrives unencoded and byte for byte, and the call succeeds.
TEST_F(LoopbackHttpTest, CompressionFailureSendsThePlainBodyAndSucceeds) {
  HttpClient::Configuration configuration;
  configuration.sessionOptions = testing::guardedSessionOptions();
  configuration.compressor = [](const platform::Data&) { return std::optional<platform::Data>(); };
  client_ = HttpClient::create(std::move(configuration));
  runLoop().runUntilIdle();
  Recorder outcome;
  post(outcome, server_.url("/logs"), platform::Data(3000, 'q'));
  ASSERT_TRUE(outcome.waitFor(1));
  EXPECT_EQ(outcome.response->statusCode, 200);
  EXPECT_EQ(server_.requests().back().header("Content-Encoding"), "");
  EXPECT_EQ(server_.requests().back().body, std::string(3000, 'q'));
}

// With no listener on the port, the connect fails. The call completes with kCannotConnectToHost
// and leaves the pending calls, unlike the lost-connection cases below.
TEST_F(LoopbackHttpTest, ClosedPortFinishesTheCallWithCannotConnect) {
  makeClient();
  Recorder outcome;
  const platform::testing::ClosedPort closed;
  post(outcome, "http://127.0.0.1:" + std::to_string(closed.port()) + "/logs");
  ASSERT_TRUE(outcome.waitFor(1));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, url_error::kCannotConnectToHost);
  EXPECT_EQ(client_->pendingCallCount(), 0u);
}

// A reset at connect and a server that closes in the middle of an answer each leave the call
// pending and idle, with no completion. One recorder spans both rounds.
TEST_F(LoopbackHttpTest, LostConnectionsKeepTheCallUntilTheNetworkReturns) {
  testing::ResettingListener resetter;
  ScriptedAnswer cut;
  cut.closeMidResponse = true;
  server_.script("/cut", cut);
  Recorder outcome;
  for (const std::string& url :
       {"http://127.0.0.1:" + std::to_string(resetter.port()) + "/reset", server_.url("/cut")}) {
    SCOPED_TRACE(url);
    // A new client per round, so the call of this round is the only pending one.
    makeClient();
    post(outcome, url);
    // The call stays pending, idle, without a completion.
    ASSERT_TRUE(platform::testing::waitUntil([&] {
      const auto calls = client_->pendingCalls();
      return calls.size() == 1 && !calls[0]->inProgress();
    }));
    EXPECT_TRUE(logged(LogLevel::Info, "HTTP call failed with error: Internet connection is down."));
    EXPECT_EQ(outcome.count(), 0);
    // Clears the log so the next round has to log its own failure line.
    clearLogged();
  }
  // The cut answer heals; a network change resends the kept call, which completes once.
  server_.script("/cut", ScriptedAnswer{});
  const auto sent = server_.requestCount();
  flipNetwork();
  ASSERT_TRUE(outcome.waitFor(1));
  // Exactly one request more reaches the server: the one call kept by the current client.
  EXPECT_EQ(server_.requestCount(), sent + 1);
  EXPECT_EQ(outcome.response->statusCode, 200);
  // Resetting the client before counting shows that no second completion arrives during teardown.
  client_.reset();
  EXPECT_EQ(outcome.count(), 1);
}

TEST_F(LoopbackHttpTest, SelfSignedServerIsUntrustedAndTheCallKept) {
  testing::SelfSignedTlsListener tls;
  // The session alone: curl's verification failure arrives as an untrusted certificate.
  {
    // Uses the session directly with its own lock and condition variable, because its completion
    // runs on the transport thread.
    UrlSession session(testing::guardedSessionOptions());
    std::mutex lock;
    std::condition_variable done;
    std::optional<platform::Error> failure;
    bool finished = false;
    session.dataTask(UrlRequest{tls.url("/logs"), "POST", {}, platform::Data(10, 'a')},
                     [&](std::optional<platform::Data>, std::optional<HttpResponse>, std::optional<platform::Error> e) {
                       std::lock_guard guard(lock);
                       failure = std::move(e);
                       finished = true;
                       done.notify_all();
                     });
    std::unique_lock guard(lock);
    // Waits on real time, bounded by kRealTimeLimit. The predicate also covers a notify that comes
    // before the wait starts.
    ASSERT_TRUE(done.wait_for(guard, platform::testing::kRealTimeLimit, [&] { return finished; }));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain, kUrlErrorDomain);
    EXPECT_EQ(failure->code, url_error::kServerCertificateUntrusted);
  }
  // Through the client the call is kept, idle and without a completion.
  makeClient();
  Recorder outcome;
  post(outcome, tls.url("/logs"));
  ASSERT_TRUE(platform::testing::waitUntil([&] {
    const auto calls = client_->pendingCalls();
    // More than one handshake means the client's call reached the TLS listener too, beyond the
    // direct session above.
    return calls.size() == 1 && !calls[0]->inProgress() && tls.handshakes() > 1;
  }));
  EXPECT_TRUE(logged(LogLevel::Info, "HTTP call failed with error: Could not establish secure connection."));
  EXPECT_EQ(outcome.count(), 0);
}

// A one-second idle limit and a server that never answers make the transfer complete with
// kTimedOut. release then lets the hanging answer go so the server can stop.
TEST_F(LoopbackHttpTest, IdleTimeoutGivesTimedOut) {
  ScriptedAnswer hang;
  hang.hang = true;
  server_.script("/hang", hang);
  makeClient(1s);
  Recorder outcome;
  post(outcome, server_.url("/hang"));
  ASSERT_TRUE(outcome.waitFor(1));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, url_error::kTimedOut);
  server_.release();
}

// Disabling with deletion completes all three hanging calls with kCanceledErrorCode before
// setEnabled returns, since the counts are read without waiting. A later post is refused with
// kDisabledErrorCode at once.
TEST_F(LoopbackHttpTest, DisableWithDeletionWhileCallsHang) {
  ScriptedAnswer hang;
  hang.hang = true;
  server_.script("/hang", hang);
  makeClient();
  Recorder outcomes[3];
  for (auto& outcome : outcomes) post(outcome, server_.url("/hang"));
  ASSERT_TRUE(server_.waitForRequests(3));
  client_->setEnabled(false, true);
  for (auto& outcome : outcomes) {
    ASSERT_EQ(outcome.count(), 1);
    EXPECT_EQ(outcome.error->code, kCanceledErrorCode);
  }
  server_.release();
  Recorder late;
  post(late, server_.url("/hang"));
  ASSERT_EQ(late.count(), 1);
  EXPECT_EQ(late.error->code, kDisabledErrorCode);
  client_.reset();  // joins the transport thread: nothing more can arrive
  for (auto& outcome : outcomes) EXPECT_EQ(outcome.count(), 1);
}

// The server answers 503, then 429, then 200, each answer asking for a 250 ms retry, and the
// manual clock drives both retries.
TEST_F(LoopbackHttpTest, ServiceUnavailableRetriesOnTheClock) {
  ScriptedAnswer busy;
  busy.statuses = {503, 429, 200};
  busy.headers = {{"x-pulse-retry-after-ms", "250"}};
  server_.script("/logs", busy);
  makeClient();
  Recorder outcome;
  post(outcome, server_.url("/logs"));
  ASSERT_TRUE(server_.waitForRequests(1));
  // Wait until the answer armed the retry's timer, then let the clock pass it. The call says so in
  // the log before it arms the timer on the session's thread: a clock moved in between would leave
  // the timer 250 ms past the new time.
  const auto retryArmed = [&](const char* attempt) {
    return platform::testing::waitUntil(
        [&] { return loggedContaining(LogLevel::Warning, attempt) && clock().scheduledCount() == 1; });
  };
  ASSERT_TRUE(retryArmed("Call attempt #0"));
  EXPECT_TRUE(logged(LogLevel::Warning, "Call attempt #0 failed with status code: 503, it will be retried in 250 ms."));
  EXPECT_EQ(server_.requestCount(), 1u);
  // Advancing exactly the announced 250 ms fires the one scheduled timer, which sends attempt #1.
  clock().advance(250ms);
  ASSERT_TRUE(server_.waitForRequests(2));
  ASSERT_TRUE(retryArmed("Call attempt #1"));
  clock().advance(250ms);
  ASSERT_TRUE(outcome.waitFor(1));
  EXPECT_EQ(outcome.response->statusCode, 200);
  EXPECT_EQ(server_.requestCount(), 3u);
}

// The loopback server drops empty header values when it parses, so this reads the raw request.
TEST_F(LoopbackHttpTest, EmptyHeaderValuesAreSentEmpty) {
  // The zeroed address has port 0, so bind lets the kernel pick a free loopback port, which
  // getsockname reads back.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::string raw;
  // Reads only up to the blank line that ends the headers, since no body is sent. Then it answers
  // with Connection: close so the socket is not reused.
  std::thread peer([&] {
    const int connection = ::accept(listener, nullptr, nullptr);
    char buffer[4096];
    while (raw.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      raw.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!::write(connection, answer.data(), answer.size());
    ::close(connection);
  });
  makeClient();
  Recorder outcome;
  client_->sendAsync("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/EventCollector/1.0", "POST",
                     {{"apikey", ""}, {"Upload-Time", "1"}}, std::nullopt, outcome.handler());
  ASSERT_TRUE(outcome.waitFor(1));
  peer.join();
  ::close(listener);
  // The empty value must go out as "apikey:" with nothing after the colon, while a nonempty header
  // keeps the usual space.
  EXPECT_NE(raw.find("\r\napikey:\r\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("\r\nUpload-Time: 1\r\n"), std::string::npos) << raw;
}

}  // namespace
}  // namespace tlm
