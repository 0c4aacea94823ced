/*
 * Tests how HttpClient retries, pauses, disables and compresses, using a scripted URL session and
 * a fake reachability monitor, and then tests the reachability notifier itself. The fixture's
 * makeClient builds every client with a session factory that keeps the scripted session in
 * session_. Tests then answer or fail its requests by index and check each Recorder's completions
 * and the logged lines. Retries are driven by advancing the fixture's clock. Network changes go
 * through the fake monitor and reach the client on the main queue, which tests pump with
 * runLoop().runUntilIdle(). The last tests fork a child into its own network namespace so the real
 * monitor can be checked against kernel routes.
 */
#include "pulse/http/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/dispatch_queue.h"
#include "pulse/http/http_error.h"
#include "platform/testing/wait.h"
#include "pulse/testing/fake_reachability.h"
#include "pulse/testing/http_fixture.h"
#include "pulse/testing/scripted_url_session.h"

namespace tlm {
namespace {

using namespace std::chrono_literals;
using testing::FakeReachability;
using Recorder = testing::CompletionRecorder;
using testing::ScriptedUrlSession;


class HttpClientTest : public testing::HttpFixture {
 protected:

  // Drops any earlier client and installs a fresh monitor before building the new one. Each
  // session the client asks its factory for is stored in session_, so session_ always names the
  // newest scripted session.
  std::shared_ptr<HttpClient> makeClient(HttpCall::Compressor compressor = nullptr) {
    client_.reset();
    useNewMonitor();
    HttpClient::Configuration configuration;
    configuration.sessionFactory = [this](const UrlSession::Options&) {
      session_ = std::make_shared<ScriptedUrlSession>();
      return session_;
    };
    configuration.compressor = std::move(compressor);
    client_ = HttpClient::create(std::move(configuration));
    runLoop().runUntilIdle();  // the first reachability notification
    return client_;
  }

  // Every call goes to the same URL as a POST with no caller headers; only the optional body
  // varies between tests.
  void send(Recorder& outcome, std::optional<platform::Data> body = std::nullopt) {
    client_->sendAsync("https://ingest.example/logs", "POST", {}, std::move(body), outcome.handler());
  }

  // Moves the clock and waits (bounded) for the retry the timer hands to the global queue.
  bool advanceUntilRequests(platform::Duration d, std::size_t n) {
    clock().advance(d);
    // Returns false if the n-th request never arrives within the bounded wait, so callers can
    // ASSERT on it rather than hang.
    return session_->waitForRequests(n);
  }

  std::shared_ptr<ScriptedUrlSession> session_;
};

// Each recoverable status leaves the call pending with no completion and logs a warning for
// attempt #0. The answer to the retry then completes it once. SCOPED_TRACE tags failures with the
// status being looped.
TEST_F(HttpClientTest, RecoverableStatusesArmARetryAndResend) {
  for (long status : {0L, 408L, 429L, 500L, 503L}) {
    SCOPED_TRACE(status);
    makeClient();
    Recorder outcome;
    send(outcome);
    ASSERT_EQ(session_->requestCount(), 1u);
    session_->respond(0, status);
    EXPECT_EQ(outcome.count(), 0);
    EXPECT_EQ(client_->pendingCallCount(), 1u);
    EXPECT_TRUE(loggedContaining(LogLevel::Warning, "Call attempt #0 failed with status code: " + std::to_string(status)));
    // 10 s is enough because the first retry's delay lies in [5000, 10000) ms, as the test below
    // checks.
    ASSERT_TRUE(advanceUntilRequests(10s, 2));
    session_->respond(1, 200);
    EXPECT_EQ(outcome.count(), 1);
    EXPECT_EQ(client_->pendingCallCount(), 0u);
    clearLogged();
  }
}

// Statuses 200, 204 and 299 complete the call with its response and no error. The listed 3xx and
// 4xx statuses complete the failing call with its response and disable the client. They also
// cancel the other pending call with kCanceledErrorCode and invalidate the session.
TEST_F(HttpClientTest, SuccessAndFatalStatuses) {
  for (long status : {200L, 204L, 299L}) {
    makeClient();
    Recorder outcome;
    send(outcome);
    session_->respond(0, status);
    ASSERT_EQ(outcome.count(), 1) << status;
    EXPECT_EQ(outcome.response->statusCode, status);
    EXPECT_FALSE(outcome.error);
    EXPECT_TRUE(client_->isEnabled());
  }
  for (long status : {300L, 400L, 401L, 403L, 404L}) {
    SCOPED_TRACE(status);
    makeClient();
    Recorder fatal, other, late;
    send(fatal);
    send(other);
    session_->respond(0, status);
    ASSERT_EQ(fatal.count(), 1);
    EXPECT_EQ(fatal.response->statusCode, status);
    EXPECT_FALSE(client_->isEnabled());
    ASSERT_EQ(other.count(), 1);
    EXPECT_EQ(other.error->code, kCanceledErrorCode);
    EXPECT_EQ(other.error->domain, kErrorDomain);
    EXPECT_TRUE(session_->invalidated());
    // The other call's late answer is ignored.
    session_->respond(1, 200);
    EXPECT_EQ(other.count(), 1);
    EXPECT_TRUE(logged(LogLevel::Debug, "HTTP call was canceled; do not process further."));
    // A call made while the client is disabled fails at once with kDisabledErrorCode instead of
    // waiting.
    send(late);
    ASSERT_EQ(late.count(), 1);
    EXPECT_EQ(late.error->code, kDisabledErrorCode);
    // resume() has no effect on a disabled client: no resume is logged.
    client_->resume();
    EXPECT_FALSE(logged(LogLevel::Info, "Resume HTTP client."));
    clearLogged();
  }
}

// The first codes keep the call pending until the client resends it; the second codes finish it
// with that error code and no response. The values -1200, -1500 and -2000 against -1199 and -2001
// probe both ends of the kept range.
TEST_F(HttpClientTest, NetworkAndSslErrorsKeepTheCallOthersFinishIt) {
  for (long code : {-1009L, -1005L, -1200L, -1500L, -2000L}) {
    SCOPED_TRACE(code);
    makeClient();
    Recorder outcome;
    send(outcome);
    session_->fail(0, code);
    EXPECT_EQ(outcome.count(), 0);
    EXPECT_EQ(client_->pendingCallCount(), 1u);
    // A pause followed by a resume resends the kept call at once, which is why request 1 appears
    // without moving the clock.
    client_->pause();
    client_->resume();
    ASSERT_EQ(session_->requestCount(), 2u);
    session_->respond(1, 200);
    EXPECT_EQ(outcome.count(), 1);
  }
  for (long code : {-1199L, -2001L, -1004L, -1001L}) {
    SCOPED_TRACE(code);
    makeClient();
    Recorder outcome;
    send(outcome);
    session_->fail(0, code);
    ASSERT_EQ(outcome.count(), 1);
    EXPECT_EQ(outcome.error->code, code);
    EXPECT_FALSE(outcome.response);
    EXPECT_EQ(client_->pendingCallCount(), 0u);
    EXPECT_TRUE(client_->isEnabled());
  }
}

// Three 503 retries come after delays below 10 s, 300 s and 1200 s. The fourth 503 completes the
// call with that response and pauses the client, so even 3600 s more brings no fifth request.
TEST_F(HttpClientTest, ServiceUnavailableForeverRetriesThreeTimesThenPauses) {
  makeClient();
  Recorder outcome;
  send(outcome);
  session_->respond(0, 503);
  ASSERT_TRUE(advanceUntilRequests(10s, 2));
  session_->respond(1, 503);
  ASSERT_TRUE(advanceUntilRequests(300s, 3));
  session_->respond(2, 503);
  ASSERT_TRUE(advanceUntilRequests(1200s, 4));
  session_->respond(3, 503);
  clock().advance(3600s);
  EXPECT_EQ(session_->requestCount(), 4u);
  ASSERT_EQ(outcome.count(), 1);
  EXPECT_EQ(outcome.response->statusCode, 503);
  EXPECT_TRUE(client_->isPaused());

  // The delays logged for the three retries lie in [t/2, t).
  const std::pair<long, long> ranges[] = {{5000, 10000}, {150000, 300000}, {600000, 1200000}};
  int found = 0;
  for (const auto& line : loggedLines()) {
    // rfind(prefix, 0) == 0 is a starts-with test, so only the retry warnings are counted.
    if (line.level != LogLevel::Warning || line.text.rfind("Call attempt #", 0) != 0) continue;
    ASSERT_LT(found, 3);
    EXPECT_NE(line.text.find("#" + std::to_string(found) + " "), std::string::npos) << line.text;
    const auto in = line.text.find("retried in ");
    // 11 is the length of "retried in ", so stol reads the number that follows it.
    const long delay = std::stol(line.text.substr(in + 11));
    EXPECT_GE(delay, ranges[found].first) << line.text;
    EXPECT_LT(delay, ranges[found].second) << line.text;
    ++found;
  }
  EXPECT_EQ(found, 3);

  // Paused: a new call waits until the network comes back.
  Recorder next;
  send(next);
  EXPECT_EQ(session_->requestCount(), 4u);
  // The pause that followed the failed retries ends when the network returns, and the waiting call
  // goes out as request 4.
  flipNetwork();
  EXPECT_FALSE(client_->isPaused());
  ASSERT_EQ(session_->requestCount(), 5u);
  session_->respond(4, 200);
  EXPECT_EQ(next.count(), 1);
}

// A Retry-After header of 250 replaces the computed delay: after 249 ms nothing has been resent,
// and one more second brings the retry.
TEST_F(HttpClientTest, RetryAfterHeaderIsCheckedAndHonoured) {
  makeClient();
  Recorder outcome;
  send(outcome);
  session_->respond(0, 429, {{"X-Pulse-Retry-After-Ms", "250"}});
  EXPECT_TRUE(logged(LogLevel::Warning, "Call attempt #0 failed with status code: 429, it will be retried in 250 ms."));
  clock().advance(249ms);
  EXPECT_EQ(session_->requestCount(), 1u);
  ASSERT_TRUE(advanceUntilRequests(1s, 2));

  struct Case {
    const char* header;
    std::optional<std::uint32_t> parsed;
  };
  // Fractions are cut ("250.9" gives 250) and surrounding spaces are allowed. Negative, empty,
  // non-numeric and partly numeric values give no value. Anything above the cap passed in, 1200000
  // here, is clamped to it, including 1e400.
  const Case cases[] = {{"250", 250},        {"250.9", 250},   {" 17 ", 17},      {"0", 0},
                        {"abc", std::nullopt}, {"-1", std::nullopt}, {"", std::nullopt}, {"12abc", std::nullopt},
                        {"99999999999", 1200000}, {"1e400", 1200000}, {"nan", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parseRetryAfterMs(c.header, 1200000), c.parsed) << c.header;

  // An unusable header falls back to the computed delay.
  session_->respond(1, 429, {{"x-pulse-retry-after-ms", "-1"}});
  bool computed = false;
  for (const auto& line : loggedLines())
    if (line.text.rfind("Call attempt #1 failed with status code: 429", 0) == 0) {
      const long delay = std::stol(line.text.substr(line.text.find("retried in ") + 11));
      // Each matching line overwrites the result, so the last matching warning decides.
      computed = delay >= 150000 && delay < 300000;
    }
  EXPECT_TRUE(computed);
}

// The compression threshold is 1400 bytes: 1399 bytes go plain, while 1400 get gzip and a smaller
// body. A body without a content type is labelled application/json, a bodyless GET gets no
// Content-Type, and a caller's own content-type is kept.
TEST_F(HttpClientTest, CallsCompressLargeBodiesAndTypeJson) {
  makeClient();
  Recorder small, large, plainGet;
  send(small, platform::Data(1399, 'a'));
  send(large, platform::Data(1400, 'a'));
  client_->sendAsync("https://ingest.example/x", "GET", {}, std::nullopt, plainGet.handler());
  client_->sendAsync("https://ingest.example/x", "POST", {{"content-type", "text/plain"}}, platform::Data(10, 'b'),
                     plainGet.handler());
  ASSERT_EQ(session_->requestCount(), 4u);
  const auto r0 = session_->request(0);
  EXPECT_EQ(r0.body->size(), 1399u);
  EXPECT_EQ(r0.headers.count("Content-Encoding"), 0u);
  EXPECT_EQ(r0.headers.at("Content-Type"), "application/json");
  const auto r1 = session_->request(1);
  EXPECT_EQ(r1.headers.at("content-encoding"), "gzip");
  EXPECT_LT(r1.body->size(), 1400u);
  EXPECT_EQ(session_->request(2).headers.count("Content-Type"), 0u);
  EXPECT_EQ(session_->request(3).headers.at("Content-Type"), "text/plain");
}

TEST_F(HttpClientTest, FailedCompressionSendsThePlainBody) {
  // A compressor that returns an empty optional stands for failure; the client must then send the
  // original bytes with no Content-Encoding.
  makeClient([](const platform::Data&) { return std::optional<platform::Data>(); });
  Recorder outcome;
  send(outcome, platform::Data(2000, 'z'));
  const auto request = session_->request(0);
  EXPECT_EQ(request.body, platform::Data(2000, 'z'));
  EXPECT_EQ(request.headers.count("Content-Encoding"), 0u);
}

// A second pause logs nothing more, and resuming a running client logs nothing. A paused client
// holds a new call until resume sends it, and after setEnabled(false) resume logs nothing again.
TEST_F(HttpClientTest, PauseAndResumeAreIdempotent) {
  makeClient();
  client_->resume();
  EXPECT_FALSE(logged(LogLevel::Info, "Resume HTTP client."));
  client_->pause();
  client_->pause();
  EXPECT_EQ(countLogged(LogLevel::Info, "Pause HTTP client."), 1u);
  Recorder outcome;
  send(outcome);
  EXPECT_EQ(session_->requestCount(), 0u);
  client_->resume();
  EXPECT_EQ(countLogged(LogLevel::Info, "Resume HTTP client."), 1u);
  EXPECT_EQ(session_->requestCount(), 1u);
  client_->setEnabled(false);
  client_->resume();
  EXPECT_EQ(countLogged(LogLevel::Info, "Resume HTTP client."), 1u);
  // Enabling again sends the waiting call on a new session.
  session_->respond(0, 200);
  EXPECT_EQ(outcome.count(), 1);
}

// A retry comes due just as the network goes away and comes back: its handler already runs,
// waiting for the client's lock, when the pause cancels its timer and the resume sends the call
// again. The late handler must leave the call alone, or the server gets it twice at once.
TEST_F(HttpClientTest, ConcurrentRetryOvertakenByPauseAndResumeSendsNothingMore) {
  makeClient();
  const platform::Data retried(10, 'r');
  const platform::Data holder(10, 'h');
  Recorder outcome;
  send(outcome, retried);
  // The retry delay for attempt #0 is below 10 s, so advancing 10 s inside the callback makes it
  // due.
  session_->respond(0, 503);  // the retry is due within 10 s
  // Another call's send holds the client's lock on this thread meanwhile.
  session_->onTaskWithBody(holder, [&] {
    clock().advance(10s);
    // The handler holds the client while it runs: it has started and waits for the lock.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return client_.use_count() > 1; })) << "the retry never ran";
    client_->pause();
    client_->resume();
  });
  Recorder other;
  send(other, holder);
  // Back to one reference means the late handler finished; only now is the request list final.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return client_.use_count() == 1; })) << "the retry never ended";
  std::vector<std::size_t> sendsOfRetried;
  for (std::size_t i = 0; i < session_->requestCount(); ++i) {
    if (session_->request(i).body == retried) sendsOfRetried.push_back(i);
  }
  // The late handler must add no send of its own; only the original send and the resume's resend
  // appear.
  ASSERT_EQ(sendsOfRetried, (std::vector<std::size_t>{0, 1}));  // the first send, then the resume's
  session_->respond(1, 200);
  EXPECT_EQ(outcome.count(), 1);
  // The holder's request was never answered, so its call stays pending.
  EXPECT_EQ(client_->pendingCallCount(), 1u);  // the holder's call
}

// A client created while the network is down starts paused and queues calls. A change made on
// another thread has no effect until the main queue runs.
TEST_F(HttpClientTest, NetworkLossPausesAndReturnResumes) {
  reachability_->setStatus(NetworkStatus::notReachable);
  makeClient();
  EXPECT_TRUE(client_->isPaused());
  EXPECT_TRUE(logged(LogLevel::Info, "Internet connection is down."));
  Recorder outcome;
  send(outcome);
  EXPECT_EQ(session_->requestCount(), 0u);
  // From another thread the change reaches the client through the main queue.
  std::thread([&] { reachability_->setStatus(NetworkStatus::reachableViaCellular); }).join();
  EXPECT_EQ(session_->requestCount(), 0u);
  runLoop().runUntilIdle();
  EXPECT_TRUE(logged(LogLevel::Info, "Internet connection is up."));
  EXPECT_EQ(session_->requestCount(), 1u);
}

// The client does not keep its delegate alive: once the test's only reference is reset, the next
// send still goes out without it.
TEST_F(HttpClientTest, DelegateHearsOfEachSend) {
  struct UrlRecorder : HttpClientDelegate {
    std::vector<std::string> urls;
    void willSendHTTPRequestToURL(const std::string& url, const HttpHeaders&) override { urls.push_back(url); }
  };
  makeClient();
  auto recorder = std::make_shared<UrlRecorder>();
  client_->setDelegate(recorder);
  Recorder outcome;
  send(outcome);
  EXPECT_EQ(recorder->urls, std::vector<std::string>{"https://ingest.example/logs"});
  recorder.reset();
  send(outcome);  // a gone delegate is skipped
  EXPECT_EQ(session_->requestCount(), 2u);
}

// 200 sends from four threads race with network flips and a disabling. Every call must complete
// exactly once, whether by success, cancellation or the disabled error, with no lost or doubled
// handler.
TEST_F(HttpClientTest, ConcurrentSendsWhileNetworkFlipsAndClientDisables) {
  makeClient();
  session_->setAutomaticStatus(200);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  std::vector<std::unique_ptr<Recorder>> outcomes;
  for (int i = 0; i < kThreads * kPerThread; ++i) outcomes.push_back(std::make_unique<Recorder>());
  std::atomic<bool> done{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) send(*outcomes[static_cast<std::size_t>(t * kPerThread + i)]);
    });
  std::thread flipper([&] {
    for (int i = 0; i < 50 && !done; ++i)
      reachability_->setStatus(i % 2 == 0 ? NetworkStatus::notReachable : NetworkStatus::reachableViaLocalNetwork);
  });
  std::thread disabler([&] { client_->setEnabled(false, true); });
  // Pumping the main queue while the threads run delivers the flipper's reachability notifications
  // to the client.
  for (int i = 0; i < 200; ++i) runLoop().runUntilIdle();
  for (auto& s : senders) s.join();
  disabler.join();
  done = true;
  flipper.join();
  runLoop().runUntilIdle();
  // A success answered before the disabling ran completes on the answer queue once the client let
  // go of its lock; the disabled client asks for no answer after these.
  ScriptedUrlSession::waitForAutomaticAnswers();
  client_.reset();
  for (auto& o : outcomes) EXPECT_EQ(o->count(), 1);
}

TEST_F(HttpClientTest, DependencyConfigurationHoldsOneClient) {
  // The global slot starts empty in each test; it then returns exactly the client stored in it.
  EXPECT_EQ(DependencyConfiguration::httpClient(), nullptr);
  makeClient();
  DependencyConfiguration::setHttpClient(client_);
  EXPECT_EQ(DependencyConfiguration::httpClient(), client_);
}

class ReachabilityNotifierTest : public testing::PulseFixture {};

// startNotifier posts once, setting the same status posts nothing, a real change posts again, and
// after stopNotifier changes post nothing.
TEST_F(ReachabilityNotifierTest, StartPostsOnceThenEachChange) {
  auto monitor = std::make_shared<FakeReachability>();
  int posts = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      std::string(kReachabilityChangedNotification), monitor.get(), [&](const platform::Notification&) { ++posts; });
  monitor->startNotifier();
  runLoop().runUntilIdle();
  EXPECT_EQ(posts, 1);
  monitor->setStatus(NetworkStatus::reachableViaLocalNetwork);  // no change
  runLoop().runUntilIdle();
  EXPECT_EQ(posts, 1);
  monitor->setStatus(NetworkStatus::notReachable);
  runLoop().runUntilIdle();
  EXPECT_EQ(posts, 2);
  monitor->stopNotifier();
  monitor->setStatus(NetworkStatus::reachableViaCellular);
  runLoop().runUntilIdle();
  EXPECT_EQ(posts, 2);
}

TEST_F(ReachabilityNotifierTest, StartedOffTheMainThreadPostsWhenTheMainQueueRuns) {
  auto monitor = std::make_shared<FakeReachability>();
  int posts = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      std::string(kReachabilityChangedNotification), monitor.get(), [&](const platform::Notification&) { ++posts; });
  // Started off the main thread, the first notification waits on the main queue until this thread
  // runs it.
  std::thread([&] { monitor->startNotifier(); }).join();
  EXPECT_EQ(posts, 0);
  runLoop().runUntilIdle();
  EXPECT_EQ(posts, 1);
}

// Network set-up for a child process in a network namespace of its own.
namespace netns {

// A netlink request laid out in one buffer: the message header, the interface info, then room for
// attributes appended in place.
struct Request {
  nlmsghdr header;
  ifinfomsg info;
  char attributes[512];
};

// Writes the attribute at the aligned end of the message and grows nlmsg_len past it. A zero
// length opens a nest whose size close() sets later.
rtattr* append(Request& request, unsigned short type, const void* data, std::size_t length) {
  auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
  attribute->rta_type = type;
  attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
  if (length > 0) std::memcpy(RTA_DATA(attribute), data, length);
  request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
  return attribute;
}

// Sets the nest's length to span everything appended since it was opened; nests must be closed
// innermost first.
void close(Request& request, rtattr* nest) {
  nest->rta_len = static_cast<unsigned short>(reinterpret_cast<char*>(&request) + request.header.nlmsg_len -
                                               reinterpret_cast<char*>(nest));
}

// Creates `name` as a dummy interface, or as one end of a veth pair where dummies are not built in.
bool addInterface(const char* name, const char* kind) {
  Request request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  request.header.nlmsg_type = RTM_NEWLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
  append(request, IFLA_IFNAME, name, std::strlen(name) + 1);
  rtattr* linkInfo = append(request, IFLA_LINKINFO, nullptr, 0);
  append(request, IFLA_INFO_KIND, kind, std::strlen(kind));
  if (std::strcmp(kind, "veth") == 0) {
    rtattr* data = append(request, IFLA_INFO_DATA, nullptr, 0);
    rtattr* peer = append(request, VETH_INFO_PEER, nullptr, 0);
    // The peer's payload begins with its own ifinfomsg; since the request is zero-initialised,
    // skipping an aligned one leaves it zeroed before the peer's name.
    request.header.nlmsg_len += NLMSG_ALIGN(sizeof(ifinfomsg));
    const std::string peerName = std::string(name) + "p";
    append(request, IFLA_IFNAME, peerName.c_str(), peerName.size() + 1);
    close(request, peer);
    close(request, data);
  }
  close(request, linkInfo);
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  bool created = false;
  // NLM_F_ACK makes the kernel answer with an NLMSG_ERROR message whose error is 0 on success.
  // With NLM_F_EXCL, an existing interface of that name fails.
  if (::send(fd, &request, request.header.nlmsg_len, 0) >= 0) {
    char answer[1024];
    const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
    const auto* reply = reinterpret_cast<const nlmsghdr*>(answer);
    created = n >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr))) && reply->nlmsg_type == NLMSG_ERROR &&
              reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(reply))->error == 0;
  }
  ::close(fd);
  return created;
}

bool bringUp(const char* name) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  // The current flags are read first so that setting them adds IFF_UP without clearing the rest.
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

bool defaultRoute(const char* device, bool add) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  rtentry route{};
  // The destination and mask are zero addresses of family AF_INET, which makes this the default
  // route through `device`.
  for (sockaddr* address : {&route.rt_dst, &route.rt_genmask}) reinterpret_cast<sockaddr_in*>(address)->sin_family = AF_INET;
  route.rt_flags = RTF_UP;
  route.rt_dev = const_cast<char*>(device);
  const bool done = ::ioctl(fd, add ? SIOCADDRT : SIOCDELRT, &route) == 0;
  ::close(fd);
  return done;
}

}  // namespace netns

// The real monitor in a child with a network of its own: no default route, then one through a
// fresh interface, then none again; one notification for each change.
TEST_F(ReachabilityNotifierTest, RealMonitorFollowsDefaultRoutesInItsOwnNetwork) {
  // The child exits with kSkipped when the namespace or interface cannot be made, and the parent
  // turns that code into a skip.
  constexpr int kSkipped = 77;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Child: no gtest assertions here; each failed step exits with its own code.
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(kSkipped);
    const char* name = "vlt0";
    // A veth end runs only while its peer is up too.
    const bool dummy = netns::addInterface(name, "dummy");
    if (!dummy && !netns::addInterface(name, "veth")) ::_exit(kSkipped);
    if (!netns::bringUp(name) || (!dummy && !netns::bringUp("vlt0p"))) ::_exit(kSkipped);
    // Removing the fake makes the factory hand out the real monitor.
    FakeReachability::install(nullptr);
    auto monitor = Reachability::reachabilityForInternetConnection();
    // A fresh namespace has an interface that is up but no default route, so the monitor must
    // start as not reachable. Exit codes 10 to 17 each name the step that failed.
    if (!monitor || monitor->currentReachabilityStatus() != NetworkStatus::notReachable) ::_exit(10);
    int posts = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(kReachabilityChangedNotification), monitor.get(), [&](const platform::Notification&) { ++posts; });
    monitor->startNotifier();
    runLoop().runUntilIdle();
    if (posts != 1) ::_exit(11);
    // Pumps the main queue until `want` notifications arrived (the kernel's netlink message
    // comes when it comes), then a little longer to see that no extra one follows.
    auto pumpUntil = [&](int want) {
      platform::testing::waitUntil([&] { return posts >= want; }, &runLoop());
      for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(10ms);
        runLoop().runUntilIdle();
      }
      return posts == want;
    };
    if (!netns::defaultRoute(name, true)) ::_exit(12);
    if (!pumpUntil(2)) ::_exit(13);
    if (monitor->currentReachabilityStatus() == NetworkStatus::notReachable) ::_exit(14);
    if (!netns::defaultRoute(name, false)) ::_exit(15);
    if (!pumpUntil(3)) ::_exit(16);
    if (monitor->currentReachabilityStatus() != NetworkStatus::notReachable) ::_exit(17);
    monitor->stopNotifier();
    ::_exit(0);
  }
  int status = 0;
  // waitForChild is bounded, so a hung child fails the test instead of blocking it.
  ASSERT_TRUE(platform::testing::waitForChild(child, &status)) << "the child hung";
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kSkipped)
    GTEST_SKIP() << "no network namespace or virtual interface can be made here (needs root)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failing step";
}

// The factory returns an installed fake and a real monitor otherwise. An empty host name and a
// null address yield no monitor, while a loopback address is reachable via the local network with
// no connection required.
TEST_F(ReachabilityNotifierTest, FactorySeamAndRealMonitors) {
  auto fake = std::make_shared<FakeReachability>();
  FakeReachability::install(fake);
  EXPECT_EQ(Reachability::reachabilityForInternetConnection(), fake);
  FakeReachability::install(nullptr);
  EXPECT_NE(Reachability::reachabilityForInternetConnection(), fake);
  EXPECT_EQ(Reachability::reachabilityWithHostName(""), nullptr);
  EXPECT_EQ(Reachability::reachabilityWithAddress(nullptr, 0), nullptr);
  // A loopback address always has a route.
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto monitor = Reachability::reachabilityWithAddress(reinterpret_cast<sockaddr*>(&loopback), sizeof loopback);
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor->currentReachabilityStatus(), NetworkStatus::reachableViaLocalNetwork);
  EXPECT_FALSE(monitor->connectionRequired());
}

}  // namespace
}  // namespace tlm
