#pragma once
// Shared pieces of the ingestion tests: a real HTTP client against the loopback server, a
// recorder of send completions, containers, and a check that no secret reached the log in clear.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/wait.h"
#include "pulse/ingestion/ingestion_protocol.h"
#include "pulse/testing/ingestion_batches.h"
#include "pulse/testing/http_fixture.h"
#include "pulse/testing/ingestion_server.h"

namespace tlm::testing {

// Counts the completions of sends and keeps the last arguments. Any thread.
struct SendRecorder {
  std::mutex lock;
  std::condition_variable changed;
  int calls = 0;
  std::string callId;
  std::optional<HttpResponse> response;
  std::optional<platform::Data> body;
  std::optional<platform::Error> error;

  IngestionCompletion handler() {
    return [this](const std::string& id, std::optional<HttpResponse> r, std::optional<platform::Data> b,
                  std::optional<platform::Error> e) {
      std::lock_guard guard(lock);
      ++calls;
      callId = id;
      response = std::move(r);
      body = std::move(b);
      error = std::move(e);
      changed.notify_all();
    };
  }
  bool waitFor(int n, std::chrono::milliseconds timeout = platform::testing::kRealTimeLimit) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, timeout, [&] { return calls >= n; });
  }
  int count() {
    std::lock_guard guard(lock);
    return calls;
  }
};

class IngestionFixture : public HttpFixture {
 protected:
  // A 36-character secret, and target tokens and ticket tokens long enough that their masked form
  // differs from the clear one.
  static constexpr const char* kAppSecret = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
  static constexpr const char* kToken1 = "a1b2c3d4e5f6-11112222-3333-4444-5555-666677778888";
  static constexpr const char* kToken2 = "f6e5d4c3b2a1-99990000-aaaa-bbbb-cccc-ddddeeeeffff";
  static constexpr const char* kTicketToken = "ticketTOKEN-0123456789abcdef";

  void SetUp() override;
  void TearDown() override;
  // A real client over a real URL session (fake reachability, connected).
  void makeClient();
  // Lines must never hold a secret in clear; checked at tear-down over every captured line.
  std::vector<std::string> secrets_{kAppSecret, kToken1, kToken2, kTicketToken};

  IngestionServer server_;
};

}  // namespace tlm::testing
