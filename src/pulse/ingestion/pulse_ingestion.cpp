/*
 * Specialises the HTTP ingestion for the Pulse endpoint. Requests go to the path "/logs" with the
 * api-version query, carry fixed Content-Type and upper-cased Install-ID headers plus the app
 * secret, and have the container's serialised JSON as body. create() makes the shared object first
 * and only then attaches it to the client, because the delegate link needs shared ownership.
 * sendAsync refuses invalid containers, then drops sends without a secret, then hands off to the
 * base with the container's batch id as call id.
 */
#include "pulse/ingestion/pulse_ingestion.h"

#include <algorithm>
#include <cctype>

#include "pulse/util/configuration_lock.h"
#include "pulse/util/logger.h"

namespace tlm {

namespace {

constexpr std::string_view kApiPath = "/logs";
constexpr std::string_view kApiVersionKey = "api-version";
constexpr std::string_view kApiVersion = "1.0.0";

HttpHeaders fixedHeaders(const std::string& installId) {
  std::string upper = installId;
  // Casts through unsigned char so toupper never sees a negative value; "c0ffee00-..." becomes
  // "C0FFEE00-...".
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return HttpHeaders{{"Content-Type", "application/json"}, {"Install-ID", std::move(upper)}};
}

}  // namespace

PulseIngestion::PulseIngestion(std::shared_ptr<HttpClientProtocol> httpClient, const std::string& baseUrl,
                               const std::string& installId)
    : HttpIngestion(std::move(httpClient), baseUrl, std::string(kApiPath), fixedHeaders(installId),
                    QueryStrings{{std::string(kApiVersionKey), std::string(kApiVersion)}}, defaultRetryIntervals(),
                    kPulseMaxNumberOfConnections) {}

std::shared_ptr<PulseIngestion> PulseIngestion::create(std::shared_ptr<HttpClientProtocol> httpClient,
                                                       const std::string& baseUrl, const std::string& installId) {
  auto ingestion = std::make_shared<PulseIngestion>(std::move(httpClient), baseUrl, installId);
  ingestion->attachToClient();
  return ingestion;
}

std::optional<std::string> PulseIngestion::appSecret() const {
  std::lock_guard lock(configurationMutex());
  return appSecret_;
}

void PulseIngestion::setAppSecret(std::optional<std::string> appSecret) {
  std::lock_guard lock(configurationMutex());
  appSecret_ = std::move(appSecret);
}

// Reads the secret under the configuration mutex through appSecret().
bool PulseIngestion::isReadyToSend() const { return appSecret().has_value(); }

void PulseIngestion::sendAsync(std::shared_ptr<const LogContainer> data, const std::optional<std::string>& eTag,
                               IngestionCompletion completionHandler) {
  // Checked first, so an invalid container is refused with code 1 even when no secret is set.
  if (refuseInvalidContainer(data, completionHandler)) return;
  if (!appSecret()) {
    // The channel unit never sends while isReadyToSend is false, so nobody waits for this one.
    TLM_LOG_ERROR(kPulseLogTag, "Pulse ingestion is used without app secret.");
    return;
  }
  HttpIngestion::sendAsync(data, eTag, batchIdOf(*data), std::move(completionHandler));
}

std::optional<HttpHeaders> PulseIngestion::getHeaders(const LogContainer& /*data*/,
                                                      const std::optional<std::string>& /*eTag*/) const {
  // The fixed headers never change after construction, so they are copied before taking the mutex,
  // which guards only the secret.
  HttpHeaders headers = httpHeaders();
  std::lock_guard lock(configurationMutex());
  // operator[] adds the header, or replaces an entry with the same key.
  if (appSecret_) headers["App-Secret"] = *appSecret_;
  return headers;
}

std::optional<platform::Data> PulseIngestion::getPayload(const LogContainer& data) const {
  const std::optional<std::string> json = data.serializeLog();
  // A container that fails to serialise gives no body, which the base passes on as none.
  if (!json) return std::nullopt;
  return platform::Data(json->begin(), json->end());
}

}  // namespace tlm
