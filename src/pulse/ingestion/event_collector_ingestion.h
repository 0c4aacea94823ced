#pragma once
// The ingestion of the Event Collector endpoint: POST <base>/EventCollector/1.0 with one compact
// Common Schema JSON object per line, the batch's target tokens in "apikey" and the tickets of its
// logs (from the shared ticket cache) in "Tickets". Tokens and tickets are masked in logs.
#include <memory>
#include <optional>
#include <string>

#include "pulse/ingestion/http_ingestion.h"

namespace tlm {

inline constexpr std::int64_t kEventCollectorMaxNumberOfConnections = 2;

class EventCollectorIngestion final : public HttpIngestion {
 public:
  static std::shared_ptr<EventCollectorIngestion> create(std::shared_ptr<HttpClientProtocol> httpClient,
                                                         const std::string& baseUrl);

  using HttpIngestion::sendAsync;
  // Refuses an absent or invalid container (code 1); otherwise sends with the container's batch id
  // as call id.
  void sendAsync(std::shared_ptr<const LogContainer> data, const std::optional<std::string>& eTag,
                 IngestionCompletion completionHandler) override;

  // Fixed headers plus "apikey", "Upload-Time" and, when a ticket is known, "Tickets".
  std::optional<HttpHeaders> getHeaders(const LogContainer& data, const std::optional<std::string>& eTag) const override;
  std::optional<platform::Data> getPayload(const LogContainer& data) const override;
  // Every JSON member "token" with a string value written as "token" : "***".
  std::optional<std::string> obfuscateResponsePayload(const std::string& payload) const override;
  std::string className() const override { return "TLMEventCollectorIngestion"; }

  // Each comma-separated token through hideSecret, joined again by ",".
  static std::string obfuscateTargetTokens(const std::string& tokens);
  // Every ":<anything but a quote>" run written as ":***".
  static std::string obfuscateTickets(const std::string& ticketString);

  EventCollectorIngestion(std::shared_ptr<HttpClientProtocol> httpClient, const std::string& baseUrl);

 protected:
  std::string obfuscateHeaderValue(const std::string& name, const std::string& value) const override;
};

}  // namespace tlm
