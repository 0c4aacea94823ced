#pragma once
// A small URL session over libcurl: one transport thread per session runs a curl multi handle;
// completions run on that thread. It knows nothing of telemetry.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "pulse/http/http_types.h"

namespace tlm {

class UrlSession final : public UrlSessionProtocol {
 public:
  struct Options {
    std::optional<long> maxConnectionsPerHost;
    std::chrono::seconds connectTimeout{30};
    // A transfer without progress for this long fails with a time-out (whole seconds for curl).
    std::chrono::seconds idleTimeout{60};
    // Whether the network is up, asked when a name or connect failure needs telling apart.
    std::function<bool()> reachable;
    // Extra CA bundle (tests with their own certificate authority); empty: the system store.
    std::string caInfo;
  };

  explicit UrlSession(Options options);
  ~UrlSession() override;
  UrlSession(const UrlSession&) = delete;
  UrlSession& operator=(const UrlSession&) = delete;

  void dataTask(UrlRequest request, DataTaskCompletion completion) override;
  void invalidateAndCancel() override;

 private:
  struct Task;
  struct Shared;
  void run();  // transport thread

  Options options_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace tlm
