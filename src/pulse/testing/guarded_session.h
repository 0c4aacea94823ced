#pragma once
// The URL session's own limits for tests against loopback servers: at the hang guard, since a
// busy machine can starve either end of an exchange (a TLS handshake included) for seconds, and
// only a hang may end it. A test of a limit itself sets that limit.
#include <chrono>

#include "platform/testing/wait.h"
#include "pulse/http/url_session.h"

namespace tlm::testing {

inline UrlSession::Options guardedSessionOptions() {
  UrlSession::Options options;
  options.connectTimeout = std::chrono::duration_cast<std::chrono::seconds>(platform::testing::kRealTimeLimit);
  options.idleTimeout = options.connectTimeout;
  return options;
}

}  // namespace tlm::testing
