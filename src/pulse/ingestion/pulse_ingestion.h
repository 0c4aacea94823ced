#pragma once
// The ingestion of the Pulse log endpoint: POST <base>/logs?api-version=1.0.0 with the container's
// {"logs":[...]} JSON, the install id and the app secret in headers.
#include <memory>
#include <optional>
#include <string>

#include "pulse/ingestion/http_ingestion.h"

namespace tlm {

inline constexpr std::int64_t kPulseMaxNumberOfConnections = 4;

class PulseIngestion final : public HttpIngestion {
 public:
  // `installId` is the install id's UUID text; it is sent in upper case.
  static std::shared_ptr<PulseIngestion> create(std::shared_ptr<HttpClientProtocol> httpClient,
                                                const std::string& baseUrl, const std::string& installId);

  // Any thread; guarded by the configuration mutex.
  std::optional<std::string> appSecret() const;
  void setAppSecret(std::optional<std::string> appSecret);

  using HttpIngestion::sendAsync;
  // Refuses an absent or invalid container (code 1); without an app secret logs an ERROR line
  // and never calls the completion; otherwise sends with the container's batch id as call id.
  void sendAsync(std::shared_ptr<const LogContainer> data, const std::optional<std::string>& eTag,
                 IngestionCompletion completionHandler) override;
  // Only with an app secret.
  bool isReadyToSend() const override;

  std::optional<HttpHeaders> getHeaders(const LogContainer& data, const std::optional<std::string>& eTag) const override;
  std::optional<platform::Data> getPayload(const LogContainer& data) const override;
  // Pulse responses hold no secrets: the text unchanged.
  std::optional<std::string> obfuscateResponsePayload(const std::string& payload) const override { return payload; }
  std::string className() const override { return "TLMPulseIngestion"; }

  PulseIngestion(std::shared_ptr<HttpClientProtocol> httpClient, const std::string& baseUrl,
                 const std::string& installId);

 private:
  std::optional<std::string> appSecret_;  // guarded by the configuration mutex
};

}  // namespace tlm
