/*
 * Carries one log container from a channel to an HTTP endpoint. A send first checks, under the
 * configuration mutex, that the ingestion is enabled and network requests are allowed. It then
 * asks the virtual getHeaders and getPayload hooks for the request and hands it, with the fixed
 * retry intervals, to the HTTP client. The client's answer goes through a closure that logs the
 * outcome with printResponse, if the ingestion still exists, before calling the caller's handler.
 * The target URL is built once from base, API path and query pairs; setBaseURL later replaces its
 * scheme-to-path parts and keeps the query. As the client's delegate, the object logs each
 * outgoing URL and its headers, with secrets masked, only at VERBOSE.
 */
#include "pulse/ingestion/http_ingestion.h"

#include <fmt/format.h>

#include "platform/uuid.h"
#include "pulse/http/http_error.h"
#include "pulse/http/http_util.h"
#include "pulse/util/configuration_lock.h"
#include "pulse/util/logger.h"
#include "pulse/util/utility.h"

namespace tlm {

namespace {

constexpr std::string_view kAppSecretHeader = "App-Secret";
constexpr std::string_view kContentTypeHeader = "Content-Type";

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of throwing; an empty content type matches none of the non-empty prefixes used below.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// True only when the current level is Verbose or ordered before it; the request and response
// logging return early otherwise, so nothing is formatted at less detailed levels.
bool verboseLogging() { return Logger::currentLogLevel() <= LogLevel::Verbose; }

}  // namespace

HttpIngestion::HttpIngestion(std::shared_ptr<HttpClientProtocol> httpClient, std::string baseUrl,
                             std::string apiPath, HttpHeaders headers, const QueryStrings& queryStrings,
                             std::vector<double> retryIntervals, std::int64_t maxNumberOfConnections)
    : httpClient_(std::move(httpClient)),
      apiPath_(std::move(apiPath)),
      httpHeaders_(std::move(headers)),
      queryStrings_(queryStrings),
      callsRetryIntervals_(std::move(retryIntervals)),
      maxNumberOfConnections_(maxNumberOfConnections),
      baseURL_(std::move(baseUrl)) {
  // Built from the constructor's own query argument; when it does not parse, sendURL_ stays empty
  // and stays so until setBaseURL succeeds.
  sendURL_ = buildURL(baseURL_, apiPath_, queryStrings);
}

void HttpIngestion::attachToClient() {
  // weak_from_this is empty unless the object is already owned by a shared_ptr, so this has to run
  // after construction, as create() does after make_shared.
  if (httpClient_) httpClient_->setDelegate(weak_from_this());
}

std::optional<Url> HttpIngestion::buildURL(std::string_view baseUrl, std::string_view apiPath,
                                           const QueryStrings& queryStrings) {
  std::string text = std::string(baseUrl) + std::string(apiPath);
  std::string query;
  for (const auto& [key, value] : queryStrings) {
    if (!query.empty()) query += '&';
    query += key + "=" + value;
  }
  // The whole "k=v&k=v" text is encoded as one query, which keeps & and = as separators:
  // {z,1},{a,"two words"} gives "?z=1&a=two%20words".
  if (!query.empty()) text += "?" + Url::percentEncodeQuery(query);
  // A text that is not a URL yields none; an empty base, for example, leaves
  // "/logs?api-version=1.0.0", which does not parse.
  return Url::parse(text);
}

std::optional<std::string> HttpIngestion::eTagFromResponse(const HttpResponse& response) {
  // Header names compare without regard to case.
  return response.header("etag");
}

bool HttpIngestion::isHeader(std::string_view name, std::string_view wanted) {
  // CaseInsensitiveLess is an ordering, so two names are the same exactly when neither sorts
  // before the other: "app-secret" and "App-Secret" match.
  return !CaseInsensitiveLess{}(name, wanted) && !CaseInsensitiveLess{}(wanted, name);
}

// ---- Enabling.

bool HttpIngestion::isEnabled() const {
  // networkRequestsAllowed is read on every call, so a change to the network flag takes effect
  // without any call to setEnabled.
  std::lock_guard lock(configurationMutex());
  return enabled_ && networkRequestsAllowed();
}

void HttpIngestion::setEnabled(bool isEnabled, bool /*deleteDataOnDisabled*/) {
  std::lock_guard lock(configurationMutex());
  // The deletion argument is ignored: disabling drops nothing, it only makes later sends be
  // refused.
  enabled_ = isEnabled;
}

// ---- Sending.

void HttpIngestion::sendAsync(std::shared_ptr<const LogContainer> data, IngestionCompletion completionHandler) {
  sendAsync(std::move(data), std::nullopt, std::move(completionHandler));
}

void HttpIngestion::sendAsync(std::shared_ptr<const LogContainer> data, const std::optional<std::string>& eTag,
                              IngestionCompletion completionHandler) {
  // Every call through this overload gets a fresh random call id; the Pulse override skips it and
  // passes the batch id instead.
  sendAsync(std::move(data), eTag, platform::Uuid::random().string(), std::move(completionHandler));
}

void HttpIngestion::sendAsync(std::shared_ptr<const LogContainer> data, const std::optional<std::string>& eTag,
                              const std::string& callId, IngestionCompletion completionHandler) {
  // Held across the enabled check and the hand-off to the client, so a setEnabled on another
  // thread cannot land between them; isEnabled takes the same mutex again inside.
  std::lock_guard lock(configurationMutex());
  if (!isEnabled()) {
    TLM_LOG_WARNING(kPulseLogTag, fmt::format("{} is disabled.", className()));
    // The refusal reports the call id given here and runs on the caller's thread before sendAsync
    // returns.
    if (completionHandler) completionHandler(callId, std::nullopt, std::nullopt, telemetryError(kDisabledErrorCode));
    return;
  }
  // The subclasses check the container before they get here; a direct call without one has
  // nothing to send.
  if (!data) {
    // With null data this reports error code 1 with an empty call id.
    refuseInvalidContainer(data, completionHandler);
    return;
  }
  // The base hooks give no headers and no body. Missing headers become an empty map below, and a
  // missing body is passed on as none.
  const std::optional<HttpHeaders> headers = getHeaders(*data, eTag);
  std::optional<platform::Data> payload = getPayload(*data);
  // The call holds the ingestion weakly: a call still pending when the ingestion goes away
  // reports without the response log.
  std::weak_ptr<const HttpIngestion> weakSelf = weak_from_this();
  auto onFinished = [weakSelf, callId, completionHandler = std::move(completionHandler)](
                        std::optional<platform::Data> body, std::optional<HttpResponse> response,
                        std::optional<platform::Error> error) {
    // The client's transport thread (or the caller's, for the client's own refusals).
    if (auto self = weakSelf.lock()) self->printResponse(response, body, error);
    // Runs after the log line, so by the time the handler sees the outcome it has already been
    // printed.
    if (completionHandler) completionHandler(callId, std::move(response), std::move(body), std::move(error));
  };
  if (!httpClient_) return;  // only ingestions made for serialising alone (benchmarks) have none
  // A URL that never parsed is passed on as an empty string.
  httpClient_->sendAsync(sendURL_ ? sendURL_->string() : std::string(), getHttpMethod(), headers.value_or(HttpHeaders{}),
                         std::move(payload), callsRetryIntervals_, true, std::move(onFinished));
}

std::optional<HttpHeaders> HttpIngestion::getHeaders(const LogContainer& /*data*/,
                                                     const std::optional<std::string>& /*eTag*/) const {
  return std::nullopt;
}

std::optional<platform::Data> HttpIngestion::getPayload(const LogContainer& /*data*/) const { return std::nullopt; }

std::optional<std::string> HttpIngestion::obfuscateResponsePayload(const std::string& /*payload*/) const {
  // Returning none makes printResponse log an empty payload for any class that does not override
  // this.
  return std::nullopt;
}

bool HttpIngestion::refuseInvalidContainer(const std::shared_ptr<const LogContainer>& data,
                                           const IngestionCompletion& completionHandler) {
  // A container passes only when it is present and its own isValid agrees.
  if (data && data->isValid()) return false;
  const platform::Error error = telemetryError(kInvalidLogContainerErrorCode);
  TLM_LOG_ERROR(kPulseLogTag, error.description);
  if (completionHandler) {
    // A null container has no batch id, so the call id is empty.
    completionHandler(data ? batchIdOf(*data) : std::string(), std::nullopt, std::nullopt, error);
  }
  return true;
}

// ---- Moving the endpoint.

void HttpIngestion::setBaseURL(const std::string& baseUrl) {
  std::lock_guard lock(configurationMutex());
  // Stored before the new text is checked, so baseURL() returns it even when the endpoint below is
  // kept.
  baseURL_ = baseUrl;
  const std::string current = sendURL_ ? sendURL_->string() : std::string();
  // Parsed without the query: only its scheme-to-path parts are copied over, and the current URL's
  // query stays.
  const std::optional<Url> newUrl = Url::parse(baseUrl + apiPath_);
  if (!newUrl) {
    TLM_LOG_INFO(kPulseLogTag, fmt::format("Failed to update HTTP URL {} with {}", current, baseUrl));
    return;
  }
  if (!sendURL_) {
    // The first base did not parse: build the URL afresh, with the fixed query (copying into
    // nothing would leave the ingestion without an endpoint for good).
    sendURL_ = buildURL(baseUrl, apiPath_, queryStrings_);
    return;
  }
  Url components = *sendURL_;
  for (const Url::Part part : {Url::Part::Scheme, Url::Part::User, Url::Part::Password, Url::Part::Host,
                               Url::Part::Port, Url::Part::Path}) {
    std::string reason;
    if (!components.set(part, newUrl->get(part), &reason)) {
      TLM_LOG_INFO(kPulseLogTag, fmt::format("Error while updating HTTP URL {} with {}: \n{}", current, baseUrl, reason));
      // A half-copied URL would mix two endpoints: keep the whole old one.
      return;
    }
  }
  // The parts can each be accepted yet not form a valid URL together; the current URL then stays.
  if (!components.isValid()) {
    TLM_LOG_INFO(kPulseLogTag, fmt::format("Failed to update HTTP URL {} with {}", current, baseUrl));
    return;
  }
  sendURL_ = std::move(components);
}

std::string HttpIngestion::baseURL() const {
  std::lock_guard lock(configurationMutex());
  return baseURL_;
}

std::optional<Url> HttpIngestion::sendURL() const {
  std::lock_guard lock(configurationMutex());
  return sendURL_;
}

// ---- Logging.

std::string HttpIngestion::obfuscateHeaderValue(const std::string& name, const std::string& value) const {
  // Only the App-Secret header is masked, whatever the case of its name; every other value is
  // logged as given.
  if (isHeader(name, kAppSecretHeader)) return HttpUtil::hideSecret(value);
  return value;
}

void HttpIngestion::willSendHTTPRequestToURL(const std::string& url, const HttpHeaders& headers) {
  // Returns before building any string, so below VERBOSE this delegate call costs only the level
  // check.
  if (!verboseLogging()) return;
  std::string pairs;
  for (const auto& [name, value] : headers) {
    if (!pairs.empty()) pairs += ", ";
    // Each pair comes out as "name = value", joined by ", " in the header map's order.
    pairs += name + " = " + obfuscateHeaderValue(name, value);
  }
  TLM_LOG_VERBOSE(kPulseLogTag, "URL: " + url);
  TLM_LOG_VERBOSE(kPulseLogTag, "Headers: " + pairs);
}

void HttpIngestion::printResponse(const std::optional<HttpResponse>& response,
                                  const std::optional<platform::Data>& body,
                                  const std::optional<platform::Error>& error) const {
  // A transport error ends the logging here, and no response line is printed for it.
  if (error) {
    TLM_LOG_DEBUG(kPulseLogTag, fmt::format("HTTP request error with code: {}, domain: {}, description: {}",
                                            error->code, error->domain, error->description));
    return;
  }
  if (!verboseLogging()) return;
  std::string payload;
  if (body && !body->empty()) {
    // A missing response or header gives an empty content type, which falls through to the text
    // branch.
    const std::string contentType = response ? response->header(kContentTypeHeader).value_or("") : "";
    // A prefix test, so "application/json; charset=utf-8" is pretty-printed too.
    if (startsWith(contentType, "application/json")) {
      payload = obfuscateResponsePayload(Utility::prettyPrintJson(*body)).value_or("");
    } else if (!contentType.empty() && !startsWith(contentType, "text/") && !startsWith(contentType, "application/")) {
      payload = "<binary>";
    } else {
      payload = obfuscateResponsePayload(std::string(body->begin(), body->end())).value_or("");
    }
  }
  // With no response the status shows as 0.
  const long statusCode = response ? response->statusCode : 0;
  TLM_LOG_VERBOSE(kPulseLogTag,
                  fmt::format("HTTP response received with status code: {}, payload:\n{}", statusCode, payload));
}

}  // namespace tlm
