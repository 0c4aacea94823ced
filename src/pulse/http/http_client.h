#pragma once
// The HTTP client of the telemetry core: turns requests into calls, compresses large bodies,
// keeps unfinished calls pending, retries recoverable failures after randomised delays, holds
// calls back while the network is down, and reports each finished call once.
//
// Threads: session completions run on the session's transport thread, retry timers on the
// default global queue, reachability notifications on the main thread. The client's (recursive)
// lock is taken before a call's lock, never the reverse.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "platform/timer.h"
#include "pulse/http/http_types.h"
#include "pulse/http/reachability.h"
#include "pulse/http/url_session.h"

namespace tlm {

class HttpClientDelegate {
 public:
  virtual ~HttpClientDelegate() = default;
  // Called under the client's lock just before a call is sent.
  virtual void willSendHTTPRequestToURL(const std::string& url, const HttpHeaders& headers) {
    (void)url;
    (void)headers;
  }
};

using HttpCompletion = DataTaskCompletion;

inline const std::vector<double>& defaultRetryIntervals() {
  static const std::vector<double> intervals{10, 300, 1200};
  return intervals;
}

class HttpClientProtocol {
 public:
  virtual ~HttpClientProtocol() = default;
  virtual void sendAsync(const std::string& url, const std::string& method, const HttpHeaders& headers,
                         std::optional<platform::Data> data, HttpCompletion completion) = 0;
  virtual void sendAsync(const std::string& url, const std::string& method, const HttpHeaders& headers,
                         std::optional<platform::Data> data, const std::vector<double>& retryIntervals,
                         bool compressionEnabled, HttpCompletion completion) = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual void setEnabled(bool enabled) = 0;
  virtual std::shared_ptr<HttpClientDelegate> delegate() const = 0;
  virtual void setDelegate(std::weak_ptr<HttpClientDelegate> delegate) = 0;
};

inline constexpr std::size_t kCompressionThreshold = 1400;
inline constexpr std::string_view kRetryAfterHeader = "x-pulse-retry-after-ms";

// One request and its retry state.
class HttpCall {
 public:
  using Compressor = std::function<std::optional<platform::Data>(const platform::Data&)>;
  HttpCall(std::string url, std::string method, const HttpHeaders& headers, std::optional<platform::Data> data,
           std::vector<double> retryIntervals, bool compressionEnabled, HttpCompletion completion,
           const Compressor& compressor);

  const std::string& url() const { return url_; }
  const std::string& method() const { return method_; }
  const HttpHeaders& headers() const { return headers_; }
  const std::optional<platform::Data>& data() const { return data_; }
  const std::vector<double>& retryIntervals() const { return retryIntervals_; }
  const HttpCompletion& completionHandler() const { return completion_; }
  bool inProgress() const { return inProgress_; }
  void setInProgress(bool value) { inProgress_ = value; }

  int retryCount() const;
  bool hasReachedMaxRetries() const;
  // Cancels an armed retry timer and sets the count back to 0.
  void resetRetry();
  // Arms the retry timer; `retryAfterMs` (already checked) wins over the computed delay. The
  // event gets the timer's ticket: a handler that already ran when its timer was cancelled or
  // replaced holds a ticket that is no longer current.
  void startRetryTimer(long statusCode, std::optional<std::uint32_t> retryAfterMs,
                       std::function<void(std::uint64_t ticket)> event);
  // Whether `ticket` is that of the retry timer armed last and not cancelled since.
  bool isCurrentRetry(std::uint64_t ticket) const;
  // A delay in [t/2, t) milliseconds for the interval t at `retryCount`.
  std::uint32_t delayForRetryCount(int retryCount) const;
  // The largest retry interval in milliseconds.
  std::uint32_t maxRetryIntervalMs() const;

 private:
  bool inProgress_ = false;  // guarded by the client's lock
  mutable std::mutex lock_;
  int retryCount_ = 0;
  std::uint64_t retryTicket_ = 0;  // bumped by every arming and reset of the retry timer
  std::optional<platform::Data> data_;
  HttpHeaders headers_;
  std::string url_;
  std::string method_;
  HttpCompletion completion_;
  std::shared_ptr<platform::Timer> timerSource_;
  std::vector<double> retryIntervals_;
};

// Parses "x-pulse-retry-after-ms": a non-negative decimal number, fraction dropped, clamped to
// `maxMs`. Anything else (negative, not a number) gives none.
std::optional<std::uint32_t> parseRetryAfterMs(std::string_view value, std::uint32_t maxMs);

class HttpClient final : public HttpClientProtocol, public std::enable_shared_from_this<HttpClient> {
 public:
  using SessionFactory = std::function<std::shared_ptr<UrlSessionProtocol>(const UrlSession::Options&)>;

  struct Configuration {
    std::optional<long> maxHttpConnectionsPerHost;
    // Null: reachabilityForInternetConnection.
    std::shared_ptr<Reachability> reachability;
    UrlSession::Options sessionOptions;
    // Null: a real UrlSession.
    SessionFactory sessionFactory;
    // Null: Compression::compressData.
    HttpCall::Compressor compressor;
  };

  static std::shared_ptr<HttpClient> create();
  static std::shared_ptr<HttpClient> create(std::optional<long> maxHttpConnectionsPerHost);
  static std::shared_ptr<HttpClient> create(Configuration configuration);
  ~HttpClient() override;

  void sendAsync(const std::string& url, const std::string& method, const HttpHeaders& headers,
                 std::optional<platform::Data> data, HttpCompletion completion) override;
  void sendAsync(const std::string& url, const std::string& method, const HttpHeaders& headers,
                 std::optional<platform::Data> data, const std::vector<double>& retryIntervals,
                 bool compressionEnabled, HttpCompletion completion) override;
  void pause() override;
  void resume() override;
  void setEnabled(bool enabled) override { setEnabled(enabled, false); }
  void setEnabled(bool enabled, bool deleteDataOnDisabled);
  std::shared_ptr<HttpClientDelegate> delegate() const override;
  void setDelegate(std::weak_ptr<HttpClientDelegate> delegate) override;

  bool isPaused() const;
  bool isEnabled() const;
  std::size_t pendingCallCount() const;
  // Snapshot of the pending calls (tests).
  std::vector<std::shared_ptr<HttpCall>> pendingCalls() const;

 private:
  explicit HttpClient(Configuration configuration);
  void start();
  void sendCallAsync(const std::shared_ptr<HttpCall>& call);
  void retryCall(const std::shared_ptr<HttpCall>& call, std::uint64_t ticket);
  void requestCompleted(const std::shared_ptr<HttpCall>& call, std::optional<platform::Data> data,
                        std::optional<HttpResponse> response, std::optional<platform::Error> error);
  void networkStateChanged();
  std::shared_ptr<UrlSessionProtocol> makeSession();
  bool isPendingLocked(const std::shared_ptr<HttpCall>& call) const;
  void removePendingLocked(const std::shared_ptr<HttpCall>& call);

  Configuration configuration_;
  mutable std::recursive_mutex lock_;
  bool paused_ = false;
  bool enabled_ = true;
  std::weak_ptr<HttpClientDelegate> delegate_;
  std::shared_ptr<UrlSessionProtocol> session_;
  std::shared_ptr<Reachability> reachability_;
  std::vector<std::shared_ptr<HttpCall>> pendingCalls_;  // in order of first send
  // The transport failure logged last, until a request is answered again (empty: none).
  std::string lastFailure_;
  std::string lastFailureDescription_;
  platform::ObserverToken networkObserver_;
};

// Holds a client the entry point hands to the Pulse ingestion instead of making one.
class DependencyConfiguration {
 public:
  static std::shared_ptr<HttpClientProtocol> httpClient();
  static void setHttpClient(std::shared_ptr<HttpClientProtocol> client);
};

}  // namespace tlm
