#include "pulse/testing/http_fixture.h"

#include "pulse/testing/guarded_session.h"
#include "pulse/testing/scripted_url_session.h"

namespace tlm::testing {

HttpCompletion CompletionRecorder::handler() {
  return [this](std::optional<platform::Data> b, std::optional<HttpResponse> r, std::optional<platform::Error> e) {
    // Notifies under the lock: once a waiter sees the count it may destroy the recorder.
    std::lock_guard guard(lock);
    ++calls;
    body = std::move(b);
    response = std::move(r);
    error = std::move(e);
    changed.notify_all();
  };
}

bool CompletionRecorder::waitFor(int n, std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock);
  return changed.wait_for(guard, timeout, [&] { return calls >= n; });
}

int CompletionRecorder::count() {
  std::lock_guard guard(lock);
  return calls;
}

void HttpFixture::SetUp() {
  PulseFixture::SetUp();
  reachability_ = std::make_shared<FakeReachability>();
  FakeReachability::install(reachability_);
}

void HttpFixture::TearDown() {
  client_.reset();
  // A late automatic answer of this test may still reach its client, which logs into this test's
  // recorder; with the client's senders gone, none is asked for after these.
  ScriptedUrlSession::waitForAutomaticAnswers();
  PulseFixture::TearDown();
}

void HttpFixture::flipNetwork() {
  reachability_->setStatus(NetworkStatus::notReachable);
  runLoop().runUntilIdle();
  reachability_->setStatus(NetworkStatus::reachableViaLocalNetwork);
  runLoop().runUntilIdle();
}

void HttpFixture::useNewMonitor() {
  reachability_ = std::make_shared<FakeReachability>(reachability_->currentReachabilityStatus());
  FakeReachability::install(reachability_);
}

void HttpFixture::makeClientOnFakeNetwork() {
  useNewMonitor();
  HttpClient::Configuration configuration;
  configuration.sessionOptions = guardedSessionOptions();
  configuration.reachability = reachability_;
  client_ = HttpClient::create(std::move(configuration));
  runLoop().runUntilIdle();
}

}  // namespace tlm::testing
