#pragma once
// The common base of the ingestions: keeps the endpoint URL, the fixed headers and the retry
// intervals, refuses sends while disabled or while network requests are forbidden, asks the
// subclass for headers and body, sends through an HTTP client and logs requests and responses
// (secrets masked) at VERBOSE.
//
// Locking: the configuration mutex (configuration_lock.h) guards the enabled flag and the URLs;
// sendAsync, isEnabled, setEnabled and setBaseURL take it. The client's delegate call and the
// completions of a sent call run on the client's threads and never take it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pulse/http/http_client.h"
#include "pulse/http/url.h"
#include "pulse/ingestion/ingestion_protocol.h"

namespace tlm {

// Query pairs in enumeration order.
using QueryStrings = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::int64_t kDefaultMaxNumberOfConnections = 4;

class HttpIngestion : public IngestionProtocol,
                      public HttpClientDelegate,
                      public std::enable_shared_from_this<HttpIngestion> {
 public:
  // Made through a subclass's create(), which attaches it as the client's delegate.
  HttpIngestion(std::shared_ptr<HttpClientProtocol> httpClient, std::string baseUrl, std::string apiPath,
                HttpHeaders headers, const QueryStrings& queryStrings,
                std::vector<double> retryIntervals = defaultRetryIntervals(),
                std::int64_t maxNumberOfConnections = kDefaultMaxNumberOfConnections);
  ~HttpIngestion() override = default;
  HttpIngestion(const HttpIngestion&) = delete;
  HttpIngestion& operator=(const HttpIngestion&) = delete;

  // ---- IngestionProtocol.
  void sendAsync(std::shared_ptr<const LogContainer> data, IngestionCompletion completionHandler) override;
  // The base sends with a new random UUID text as call id; subclasses check the container first.
  void sendAsync(std::shared_ptr<const LogContainer> data, const std::optional<std::string>& eTag,
                 IngestionCompletion completionHandler) override;
  bool isReadyToSend() const override { return true; }
  bool isEnabled() const override;
  // The deletion flag has no effect here.
  void setEnabled(bool isEnabled, bool deleteDataOnDisabled) override;

  // Sends or refuses, under the configuration mutex.
  void sendAsync(std::shared_ptr<const LogContainer> data, const std::optional<std::string>& eTag,
                 const std::string& callId, IngestionCompletion completionHandler);

  // Moves the endpoint: scheme, user, password, host, port and path come from the new base (an
  // absent one clears it); the query of the current URL stays.
  void setBaseURL(const std::string& baseUrl);
  std::string baseURL() const;
  // The URL every request goes to; none when none could be built.
  std::optional<Url> sendURL() const;
  const std::string& apiPath() const { return apiPath_; }
  const HttpHeaders& httpHeaders() const { return httpHeaders_; }
  const std::shared_ptr<HttpClientProtocol>& httpClient() const { return httpClient_; }
  std::int64_t maxNumberOfConnections() const { return maxNumberOfConnections_; }
  const std::vector<double>& callsRetryIntervals() const { return callsRetryIntervals_; }

  // base + path, then "?" and the percent-encoded "k=v&k=v" when there are pairs; none when the
  // result does not parse.
  static std::optional<Url> buildURL(std::string_view baseUrl, std::string_view apiPath,
                                     const QueryStrings& queryStrings);
  // The value of the first response header named "etag" in any case.
  static std::optional<std::string> eTagFromResponse(const HttpResponse& response);

  virtual std::string getHttpMethod() const { return "POST"; }
  // Headers and body of one request; the base gives none.
  virtual std::optional<HttpHeaders> getHeaders(const LogContainer& data, const std::optional<std::string>& eTag) const;
  virtual std::optional<platform::Data> getPayload(const LogContainer& data) const;
  // A response text as it may be logged; the base gives none.
  virtual std::optional<std::string> obfuscateResponsePayload(const std::string& payload) const;
  // Logs the outcome: a transport error at DEBUG; a response (with its masked payload) at VERBOSE
  // only. Runs on the client's transport thread.
  void printResponse(const std::optional<HttpResponse>& response, const std::optional<platform::Data>& body,
                     const std::optional<platform::Error>& error) const;

  // ---- HttpClientDelegate. Runs under the client's lock; formats only at VERBOSE.
  void willSendHTTPRequestToURL(const std::string& url, const HttpHeaders& headers) override;

  // The class name used in messages ("<name> is disabled.").
  virtual std::string className() const = 0;

 protected:
  // A header value as it may be logged; the base masks "App-Secret".
  virtual std::string obfuscateHeaderValue(const std::string& name, const std::string& value) const;
  // Whether two header names are the same name (case does not count).
  static bool isHeader(std::string_view name, std::string_view wanted);
  // Makes this object the client's (weak) delegate; create() calls it once the object is shared.
  void attachToClient();
  // The refusal of an invalid or absent container: code 1, its description at ERROR, and the
  // completion with the batch id. True when the container was refused.
  static bool refuseInvalidContainer(const std::shared_ptr<const LogContainer>& data,
                                     const IngestionCompletion& completionHandler);
  // The container's batch id as the call id (empty when it has none).
  static std::string batchIdOf(const LogContainer& data) { return data.batchId.value_or(std::string()); }

 private:
  const std::shared_ptr<HttpClientProtocol> httpClient_;
  const std::string apiPath_;
  const HttpHeaders httpHeaders_;
  const QueryStrings queryStrings_;
  const std::vector<double> callsRetryIntervals_;
  const std::int64_t maxNumberOfConnections_;
  // Guarded by the configuration mutex.
  bool enabled_ = true;
  std::string baseURL_;
  std::optional<Url> sendURL_;
};

}  // namespace tlm
