/*
 * Implements the HTTP client. sendAsync wraps each request in an HttpCall and adds it to the
 * pending list. Unless the client is paused, the call then goes to the session. The session's
 * completion reaches requestCompleted, which does one of three things: it retries recoverable
 * statuses through the call's timer, it disables the client on other failing statuses, or it
 * removes the call and runs its completion. Reachability notifications pause and resume the
 * client, and a resume resends pending calls that are not in flight. Retry timers carry tickets so
 * that a stale firing is dropped in retryCall. A process-wide slot holds an injected client.
 */
#include "pulse/http/http_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <random>

#include "platform/dispatch_queue.h"
#include "pulse/http/compression.h"
#include "pulse/http/http_error.h"
#include "pulse/http/http_util.h"
#include "pulse/util/logger.h"

namespace tlm {
namespace {

// Uniform in [0, bound). A bound of 0 answers 0, because the range's upper end bound - 1 would
// wrap to the full 32-bit range. Each thread seeds its own engine once, so threads share no
// generator state.
std::uint32_t randomBelow(std::uint32_t bound) {
  if (bound == 0) return 0;
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(engine);
}

}  // namespace

// ---- HttpCall

HttpCall::HttpCall(std::string url, std::string method, const HttpHeaders& headers,
                   std::optional<platform::Data> data, std::vector<double> retryIntervals, bool compressionEnabled,
                   HttpCompletion completion, const Compressor& compressor)
    : headers_(headers),
      url_(std::move(url)),
      method_(std::move(method)),
      completion_(std::move(completion)),
      retryIntervals_(std::move(retryIntervals)) {
  // Only bodies of at least kCompressionThreshold (1400) bytes are compressed, and a configured
  // compressor replaces zlib.
  if (compressionEnabled && data && data->size() >= kCompressionThreshold) {
    auto compressed = compressor ? compressor(*data) : Compression::compressData(*data);
    // Without a compressed body the original goes out plain: a gzip header over it would make
    // the server refuse the call, and the client would then disable itself.
    if (compressed) {
      data = std::move(compressed);
      headers_["Content-Encoding"] = "gzip";
    }
  }
  // A caller's Content-Type is kept, and a body without one is sent as JSON. Bodyless calls get
  // neither header.
  if (data && headers_.find("Content-Type") == headers_.end()) headers_["Content-Type"] = "application/json";
  data_ = std::move(data);
}

int HttpCall::retryCount() const {
  std::lock_guard guard(lock_);
  return retryCount_;
}

bool HttpCall::hasReachedMaxRetries() const {
  std::lock_guard guard(lock_);
  // With the default intervals {10, 300, 1200}, counts 0 to 2 may still retry and count 3 is the
  // limit.
  return retryCount_ >= static_cast<int>(retryIntervals_.size());
}

void HttpCall::resetRetry() {
  std::lock_guard guard(lock_);
  // Bumping the ticket makes a timer handler that is already running find its ticket stale in
  // retryCall.
  if (timerSource_) timerSource_->cancel();
  ++retryTicket_;
  retryCount_ = 0;
}

bool HttpCall::isCurrentRetry(std::uint64_t ticket) const {
  std::lock_guard guard(lock_);
  return ticket == retryTicket_;
}

std::uint32_t HttpCall::delayForRetryCount(int retryCount) const {
  // A count outside the interval list gives a delay of 0.
  if (retryCount < 0 || static_cast<std::size_t>(retryCount) >= retryIntervals_.size()) return 0;
  const double seconds = retryIntervals_[static_cast<std::size_t>(retryCount)];
  // Seconds become milliseconds halved. For t = 10 s, half is 5000 ms and the delay is 5000 plus a
  // random value below 5000, so it falls in [5000, 10000). Negative intervals clamp to 0.
  const auto half = static_cast<std::uint32_t>(std::max(0.0, seconds * 1e9 * 0.5 / 1e6));
  return half + randomBelow(half);
}

std::uint32_t HttpCall::maxRetryIntervalMs() const {
  double largest = 0;
  for (double t : retryIntervals_) largest = std::max(largest, t);
  // Capped at the uint32 maximum so the cast cannot overflow; the default 1200 s gives 1200000 ms.
  return static_cast<std::uint32_t>(std::min(largest * 1000.0, 4294967295.0));
}

void HttpCall::startRetryTimer(long statusCode, std::optional<std::uint32_t> retryAfterMs,
                               std::function<void(std::uint64_t ticket)> event) {
  std::lock_guard guard(lock_);
  // A server-given delay replaces the jittered one. The log shows the count before it is raised,
  // so the first retry logs attempt #0.
  const std::uint32_t delay = retryAfterMs ? *retryAfterMs : delayForRetryCount(retryCount_);
  TLM_LOG_WARNING(kPulseLogTag, fmt::format("Call attempt #{} failed with status code: {}, it will be retried in {} ms.",
                                            retryCount_, statusCode, delay));
  ++retryCount_;
  // Each call keeps at most one armed timer, so the earlier one is cancelled before arming.
  if (timerSource_) timerSource_->cancel();
  platform::TimerSchedule schedule{platform::TimeBasis::wall, std::chrono::milliseconds(delay), {},
                                   std::chrono::seconds(1)};
  // The ticket is taken under the call's lock together with the new timer, so the event carries
  // exactly this arming's ticket.
  const std::uint64_t ticket = ++retryTicket_;
  timerSource_ = platform::Timer::start(platform::DispatchQueue::global(), schedule,
                                        [event = std::move(event), ticket] { event(ticket); });
}

std::optional<std::uint32_t> parseRetryAfterMs(std::string_view value, std::uint32_t maxMs) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  double number = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  // A well-formed positive number too large for double, such as "1e400", is clamped to maxMs
  // rather than refused; "-1e400" falls through and is refused.
  if (ec == std::errc::result_out_of_range && end == value.data() + value.size() && value.front() != '-')
    return maxMs;
  // Refuses trailing text such as "12ms", "inf" and "nan", and negatives.
  if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(number) || number < 0)
    return std::nullopt;
  const double whole = std::floor(number);
  // With maxMs 1200000, "2500.9" gives 2500 and "5000000" gives 1200000.
  return whole >= static_cast<double>(maxMs) ? maxMs : static_cast<std::uint32_t>(whole);
}

// ---- HttpClient

std::shared_ptr<HttpClient> HttpClient::create() { return create(Configuration{}); }

std::shared_ptr<HttpClient> HttpClient::create(std::optional<long> maxHttpConnectionsPerHost) {
  Configuration configuration;
  configuration.maxHttpConnectionsPerHost = maxHttpConnectionsPerHost;
  return create(std::move(configuration));
}

// Construction and start are split because start needs weak_from_this, which works only once a
// shared_ptr owns the client.
std::shared_ptr<HttpClient> HttpClient::create(Configuration configuration) {
  std::shared_ptr<HttpClient> client(new HttpClient(std::move(configuration)));
  client->start();
  return client;
}

HttpClient::HttpClient(Configuration configuration) : configuration_(std::move(configuration)) {
  reachability_ = configuration_.reachability ? configuration_.reachability
                                              : Reachability::reachabilityForInternetConnection();
  if (configuration_.maxHttpConnectionsPerHost)
    configuration_.sessionOptions.maxConnectionsPerHost = configuration_.maxHttpConnectionsPerHost;
  // Unless the caller supplied one, the session's reachable predicate answers false once the
  // monitor is gone or reports notReachable.
  if (!configuration_.sessionOptions.reachable) {
    std::weak_ptr<Reachability> weak = reachability_;
    configuration_.sessionOptions.reachable = [weak] {
      auto monitor = weak.lock();
      return monitor && monitor->currentReachabilityStatus() != NetworkStatus::notReachable;
    };
  }
}

void HttpClient::start() {
  std::lock_guard guard(lock_);
  session_ = makeSession();
  std::weak_ptr<HttpClient> weak = weak_from_this();
  // Delivered on the posting thread, which is the main thread.
  networkObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      std::string(kReachabilityChangedNotification), reachability_.get(), [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->networkStateChanged();
      });
  // Notifications start only after the observer is registered.
  reachability_->startNotifier();
}

HttpClient::~HttpClient() {
  // Notifications stop first, so networkStateChanged cannot start during teardown.
  reachability_->stopNotifier();
  networkObserver_.remove();
  std::shared_ptr<UrlSessionProtocol> session;
  {
    std::lock_guard guard(lock_);
    session = std::move(session_);
    // Resetting each pending call cancels its armed retry timer.
    for (auto& call : pendingCalls_) call->resetRetry();
  }
  // The session is cancelled after the client's lock is released.
  if (session) session->invalidateAndCancel();
}

std::shared_ptr<UrlSessionProtocol> HttpClient::makeSession() {
  if (configuration_.sessionFactory) return configuration_.sessionFactory(configuration_.sessionOptions);
  return std::make_shared<UrlSession>(configuration_.sessionOptions);
}

void HttpClient::sendAsync(const std::string& url, const std::string& method, const HttpHeaders& headers,
                           std::optional<platform::Data> data, HttpCompletion completion) {
  // Default intervals are used, with compression on.
  sendAsync(url, method, headers, std::move(data), defaultRetryIntervals(), true, std::move(completion));
}

void HttpClient::sendAsync(const std::string& url, const std::string& method, const HttpHeaders& headers,
                           std::optional<platform::Data> data, const std::vector<double>& retryIntervals,
                           bool compressionEnabled, HttpCompletion completion) {
  std::lock_guard guard(lock_);
  if (!enabled_) {
    // A disabled client finishes the request at once with the disabled error, and no call is
    // created.
    if (completion) completion(std::nullopt, std::nullopt, telemetryError(kDisabledErrorCode));
    return;
  }
  auto call = std::make_shared<HttpCall>(url, method, headers, std::move(data), retryIntervals, compressionEnabled,
                                         std::move(completion), configuration_.compressor);
  sendCallAsync(call);
}

bool HttpClient::isPendingLocked(const std::shared_ptr<HttpCall>& call) const {
  return std::find(pendingCalls_.begin(), pendingCalls_.end(), call) != pendingCalls_.end();
}

void HttpClient::removePendingLocked(const std::shared_ptr<HttpCall>& call) {
  pendingCalls_.erase(std::remove(pendingCalls_.begin(), pendingCalls_.end(), call), pendingCalls_.end());
}

void HttpClient::sendCallAsync(const std::shared_ptr<HttpCall>& call) {
  std::lock_guard guard(lock_);
  // A retried or resumed call is already listed and keeps its place; only a new call is appended.
  if (!isPendingLocked(call)) pendingCalls_.push_back(call);
  // While paused or without a session, the call waits in the list for a resume.
  if (paused_ || !session_) return;
  if (auto delegate = delegate_.lock()) delegate->willSendHTTPRequestToURL(call->url(), call->headers());
  UrlRequest request{call->url(), call->method(), call->headers(), call->data()};
  // Marks the call as in flight so a resume does not send it a second time.
  call->setInProgress(true);
  std::weak_ptr<HttpClient> weak = weak_from_this();
  // Runs on the session's transport thread.
  session_->dataTask(std::move(request), [weak, call](std::optional<platform::Data> body,
                                                      std::optional<HttpResponse> response,
                                                      std::optional<platform::Error> error) {
    // Once the client is gone, the completion is dropped.
    if (auto self = weak.lock()) self->requestCompleted(call, std::move(body), std::move(response), std::move(error));
  });
}

// The retry timer's event, on the default global queue. Cancelling the timer does not stop a
// handler that already runs: one that waited here for the lock while a pause and resume sent the
// call again (or the client dropped it) must not send it a second time.
void HttpClient::retryCall(const std::shared_ptr<HttpCall>& call, std::uint64_t ticket) {
  std::lock_guard guard(lock_);
  if (!isPendingLocked(call) || !call->isCurrentRetry(ticket)) return;
  sendCallAsync(call);
}

void HttpClient::requestCompleted(const std::shared_ptr<HttpCall>& call, std::optional<platform::Data> data,
                                  std::optional<HttpResponse> response, std::optional<platform::Error> error) {
  std::unique_lock guard(lock_);
  call->setInProgress(false);
  // A call dropped by setEnabled(false, true) already got its canceled completion, so it is not
  // reported a second time.
  if (!isPendingLocked(call)) {
    TLM_LOG_DEBUG(kPulseLogTag, "HTTP call was canceled; do not process further.");
    return;
  }
  if (error) {
    const bool noInternet = HttpUtil::isNoInternetConnectionError(error);
    // For no internet or SSL errors, the call stays pending with its count back at 0 and its
    // completion not run, until a later pause and resume send it again.
    if (noInternet || HttpUtil::isSSLConnectionError(error)) {
      call->resetRetry();
      TLM_LOG_INFO(kPulseLogTag, fmt::format("HTTP call failed with error: {}",
                                             noInternet ? "Internet connection is down."
                                                        : "Could not establish secure connection."));
      return;
    }
    // An endpoint that cannot be reached fails every send the same way: the first failure is
    // the error, its repeats are detail until a request gets an answer again.
    const std::string failure = fmt::format("HTTP request error with code: {}, domain: {}, description: {}",
                                            error->code, error->domain, error->description);
    if (failure != lastFailure_) {
      TLM_LOG_ERROR(kPulseLogTag, failure);
      lastFailure_ = failure;
      lastFailureDescription_ = error->description;
    } else {
      TLM_LOG_DEBUG(kPulseLogTag, failure);
    }
    // Other transport errors are not retried: the call is finished below with the error and no
    // response.
    response.reset();
  } else {
    if (!lastFailure_.empty()) {
      // At the error's level of visibility, so that the log shows the end of what it showed.
      TLM_LOG_WARNING(kPulseLogTag, fmt::format("HTTP requests are answered again after: {}", lastFailureDescription_));
      lastFailure_.clear();
      lastFailureDescription_.clear();
    }
    // Without a response the status is 0.
    const long status = response ? response->statusCode : 0;
    if (HttpUtil::isRecoverableError(status)) {
      if (!call->hasReachedMaxRetries()) {
        std::optional<std::uint32_t> retryAfter;
        // The server's retry-after, when present and valid, is clamped to the call's largest
        // interval.
        if (response) {
          if (auto header = response->header(kRetryAfterHeader))
            retryAfter = parseRetryAfterMs(*header, call->maxRetryIntervalMs());
        }
        std::weak_ptr<HttpClient> weak = weak_from_this();
        std::weak_ptr<HttpCall> weakCall = call;
        // Runs on the default global queue.
        call->startRetryTimer(status, retryAfter, [weak, weakCall](std::uint64_t ticket) {
          auto self = weak.lock();
          auto retried = weakCall.lock();
          // The retry happens only if both the client and the call still exist.
          if (self && retried) self->retryCall(retried, ticket);
        });
        return;
      }
      // Out of retries, the client pauses, which resets every pending call's retries. This call
      // falls through to be removed and completed with its failing response.
      pause();
    } else if (!HttpUtil::isSuccessStatusCode(status)) {
      removePendingLocked(call);
      // This completion runs under the client's lock, before the client disables itself and
      // cancels every other pending call with the canceled error.
      if (call->completionHandler()) call->completionHandler()(std::move(data), std::move(response), std::nullopt);
      setEnabled(false, true);
      return;
    }
  }
  removePendingLocked(call);
  // The lock is released before the completion runs, so the handler does not hold the client's
  // lock.
  guard.unlock();
  if (call->completionHandler()) call->completionHandler()(std::move(data), std::move(response), std::move(error));
}

void HttpClient::pause() {
  std::lock_guard guard(lock_);
  // Pausing twice does nothing.
  if (paused_) return;
  TLM_LOG_INFO(kPulseLogTag, "Pause HTTP client.");
  paused_ = true;
  // Cancels armed timers, so pending calls wait for resume instead of retrying.
  for (auto& call : pendingCalls_) call->resetRetry();
}

void HttpClient::resume() {
  std::lock_guard guard(lock_);
  // A disabled client stays paused until setEnabled(true).
  if (!paused_ || !enabled_) return;
  TLM_LOG_INFO(kPulseLogTag, "Resume HTTP client.");
  paused_ = false;
  // A copy: a send may complete at once (a scripted session) and change the set.
  const auto calls = pendingCalls_;
  for (auto& call : calls)
    if (!call->inProgress() && isPendingLocked(call)) sendCallAsync(call);
}

void HttpClient::networkStateChanged() {
  // Any status other than notReachable counts as up.
  if (reachability_->currentReachabilityStatus() == NetworkStatus::notReachable) {
    TLM_LOG_INFO(kPulseLogTag, "Internet connection is down.");
    pause();
  } else {
    TLM_LOG_INFO(kPulseLogTag, "Internet connection is up.");
    resume();
  }
}

void HttpClient::setEnabled(bool enabled, bool deleteDataOnDisabled) {
  std::lock_guard guard(lock_);
  if (enabled == enabled_) return;
  if (enabled) {
    enabled_ = true;
    // Enabling again always makes a fresh session. The resume then sends the calls kept when the
    // client was disabled without deletion, because disabling paused it.
    session_ = makeSession();
    reachability_->startNotifier();
    resume();
    return;
  }
  enabled_ = false;
  reachability_->stopNotifier();
  // Disabling pauses, so calls kept without deletion wait for the next enable.
  pause();
  if (deleteDataOnDisabled) {
    if (session_) session_->invalidateAndCancel();
    session_.reset();
    const auto calls = std::move(pendingCalls_);
    // Clearing the moved-from list leaves it empty. Later session completions for these calls then
    // find them not pending, and each call gets only the canceled completion.
    pendingCalls_.clear();
    for (const auto& call : calls) {
      call->resetRetry();
      if (call->completionHandler())
        call->completionHandler()(std::nullopt, std::nullopt, telemetryError(kCanceledErrorCode));
    }
  }
}

std::shared_ptr<HttpClientDelegate> HttpClient::delegate() const {
  std::lock_guard guard(lock_);
  // Null once the delegate is gone or was never set.
  return delegate_.lock();
}

void HttpClient::setDelegate(std::weak_ptr<HttpClientDelegate> delegate) {
  std::lock_guard guard(lock_);
  delegate_ = std::move(delegate);
}

bool HttpClient::isPaused() const {
  std::lock_guard guard(lock_);
  return paused_;
}

bool HttpClient::isEnabled() const {
  std::lock_guard guard(lock_);
  return enabled_;
}

std::size_t HttpClient::pendingCallCount() const {
  std::lock_guard guard(lock_);
  return pendingCalls_.size();
}

std::vector<std::shared_ptr<HttpCall>> HttpClient::pendingCalls() const {
  std::lock_guard guard(lock_);
  return pendingCalls_;
}

// ---- DependencyConfiguration

namespace {
// A process-wide slot for an injected client, read and written under its own mutex.
std::mutex gDependencyLock;
std::shared_ptr<HttpClientProtocol> gDependencyClient;
}  // namespace

std::shared_ptr<HttpClientProtocol> DependencyConfiguration::httpClient() {
  std::lock_guard guard(gDependencyLock);
  return gDependencyClient;
}

void DependencyConfiguration::setHttpClient(std::shared_ptr<HttpClientProtocol> client) {
  std::lock_guard guard(gDependencyLock);
  gDependencyClient = std::move(client);
}

}  // namespace tlm
