#pragma once
// The fixture of HTTP client tests: the telemetry fixture plus a fake Internet monitor
// (reachable until the test says otherwise), and a recorder of one call's completions.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/testing/wait.h"
#include "pulse/http/http_client.h"
#include "pulse/testing/fake_reachability.h"
#include "pulse/testing/pulse_fixture.h"

namespace tlm::testing {

// Counts the completions of one call and keeps the last arguments. Completions may arrive on any
// thread; waitFor blocks until enough arrived (the bound only guards against a hang).
struct CompletionRecorder {
  std::mutex lock;
  std::condition_variable changed;
  int calls = 0;
  std::optional<platform::Data> body;
  std::optional<HttpResponse> response;
  std::optional<platform::Error> error;
  HttpCompletion handler();
  bool waitFor(int n, std::chrono::milliseconds timeout = platform::testing::kRealTimeLimit);
  int count();
};

class HttpFixture : public PulseFixture {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Takes the network down and up again, delivering both changes.
  void flipNetwork();
  // Makes reachability_ a new fake monitor with the status of the one before, and the one the next
  // client gets. Each client needs one of its own, as each process has: a client going away stops
  // its monitor's notifier, on the main queue when its last holder was another thread, and a
  // monitor shared with the client that replaced it would fall silent for that one too.
  void useNewMonitor();
  // Replaces client_ with a real client on a new fake monitor (useNewMonitor), once its first
  // reachability notice has been delivered.
  void makeClientOnFakeNetwork();

  std::shared_ptr<FakeReachability> reachability_;
  std::shared_ptr<HttpClient> client_;
};

}  // namespace tlm::testing
