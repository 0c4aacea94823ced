#include "pulse/ingestion/event_collector_ingestion.h"

#include <fmt/format.h>

#include <cstdint>
#include <set>

#include "pulse/http/http_util.h"
#include "pulse/ingestion/ticket_cache.h"
#include "pulse/model/common_schema_log.h"
#include "pulse/util/logger.h"
#include "pulse/util/utility.h"

namespace tlm {

namespace {

constexpr std::string_view kApiPath = "/EventCollector";
constexpr std::string_view kApiVersion = "1.0";
constexpr std::string_view kApiKeyHeader = "apikey";
constexpr std::string_view kTicketsHeader = "Tickets";
constexpr std::string_view kUploadTimeHeader = "Upload-Time";
// Needs at least one character between the value's quotes, so an empty token stays as written.
constexpr std::string_view kTokenPattern = R"("token"\s*:\s*"[^"]+")";
constexpr std::string_view kTokenTemplate = R"("token" : "***")";
// In {"k":"p:abc"} the colon after "k" is followed by a quote and does not match, while ":abc"
// becomes ":***".
constexpr std::string_view kTicketPattern = R"(:[^"]+)";
constexpr std::string_view kTicketTemplate = ":***";

HttpHeaders fixedHeaders() {
  return HttpHeaders{
      {"Content-Type", "application/x-json-stream; charset=utf-8"},
      {"Client-Version", fmt::format("ACS-iOS-ObjectiveC-no-{}-no", Utility::sdkVersion())},
  };
}

}  // namespace

EventCollectorIngestion::EventCollectorIngestion(std::shared_ptr<HttpClientProtocol> httpClient,
                                                 const std::string& baseUrl)
    : HttpIngestion(std::move(httpClient), baseUrl, fmt::format("{}/{}", kApiPath, kApiVersion), fixedHeaders(),
                    QueryStrings{}, defaultRetryIntervals(), kEventCollectorMaxNumberOfConnections) {}

std::shared_ptr<EventCollectorIngestion> EventCollectorIngestion::create(std::shared_ptr<HttpClientProtocol> httpClient,
                                                                         const std::string& baseUrl) {
  auto ingestion = std::make_shared<EventCollectorIngestion>(std::move(httpClient), baseUrl);
  ingestion->attachToClient();
  return ingestion;
}

void EventCollectorIngestion::sendAsync(std::shared_ptr<const LogContainer> data,
                                        const std::optional<std::string>& eTag,
                                        IngestionCompletion completionHandler) {
  // Returns without sending when the container is refused, so data is not dereferenced below in
  // that case.
  if (refuseInvalidContainer(data, completionHandler)) return;
  HttpIngestion::sendAsync(data, eTag, batchIdOf(*data), std::move(completionHandler));
}

std::optional<HttpHeaders> EventCollectorIngestion::getHeaders(const LogContainer& data,
                                                               const std::optional<std::string>& /*eTag*/) const {
  HttpHeaders headers = httpHeaders();

  // A std::set drops duplicates and sorts, so the header does not depend on log order: tokens "b"
  // then "a" give "a,b".
  std::set<std::string> tokens;
  for (const auto& log : data.logs) {
    if (!log) continue;
    if (const auto logTokens = log->transmissionTargetTokens()) tokens.insert(logTokens->begin(), logTokens->end());
  }
  std::string apiKey;
  for (const auto& token : tokens) {
    if (!apiKey.empty()) apiKey += ',';
    apiKey += token;
  }
  // The header is set even when no log has a token, with an empty value.
  headers[std::string(kApiKeyHeader)] = std::move(apiKey);

  // The current time in whole milliseconds, taken when the headers are built for this send.
  headers[std::string(kUploadTimeHeader)] = std::to_string(static_cast<std::int64_t>(Utility::nowInMilliseconds()));

  // Sorted keys, compact form.
  nlohmann::json tickets = nlohmann::json::object();
  const auto cache = TicketCache::sharedInstance();
  for (const auto& log : data.logs) {
    const auto csLog = std::dynamic_pointer_cast<const CommonSchemaLog>(log);
    // Only Common Schema logs with protocol ticket keys contribute. Keys the cache does not know
    // are skipped, and a key seen twice keeps one entry.
    if (!csLog || !csLog->ext || !csLog->ext->protocolExt || !csLog->ext->protocolExt->ticketKeys) continue;
    for (const auto& key : *csLog->ext->protocolExt->ticketKeys) {
      if (auto ticket = cache->ticketFor(key)) tickets[key] = *ticket;
    }
  }
  // No Tickets header at all when no key found a ticket.
  if (!tickets.empty()) headers[std::string(kTicketsHeader)] = dumpJson(tickets);
  return headers;
}

std::optional<platform::Data> EventCollectorIngestion::getPayload(const LogContainer& data) const {
  std::string body;
  for (const auto& log : data.logs) {
    if (!log) continue;
    // A log that cannot be written (it logged why) would break the one-object-per-line form.
    const std::optional<std::string> json = log->serializeLogWithPrettyPrinting(false);
    if (!json) continue;
    body += *json;
    body += '\n';
  }
  // Every written log ends in a newline. An empty container, or one whose logs were all skipped,
  // gives an empty body rather than nullopt.
  return platform::Data(body.begin(), body.end());
}

std::optional<std::string> EventCollectorIngestion::obfuscateResponsePayload(const std::string& payload) const {
  // The pattern is fixed and compiles; should it ever fail, log nothing rather than the token.
  return Utility::obfuscateString(payload, kTokenPattern, kTokenTemplate).value_or(std::string());
}

std::string EventCollectorIngestion::obfuscateTargetTokens(const std::string& tokens) {
  std::string masked;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = tokens.find(',', start);
    // For "a1,b2", the first pass masks "a1" (comma at 2). The next find gives npos, and substr(3,
    // npos - 3) takes the rest. An empty input makes one empty part and so returns "".
    masked += HttpUtil::hideSecret(std::string_view(tokens).substr(start, comma - start));
    if (comma == std::string::npos) break;
    masked += ',';
    start = comma + 1;
  }
  return masked;
}

std::string EventCollectorIngestion::obfuscateTickets(const std::string& ticketString) {
  return Utility::obfuscateString(ticketString, kTicketPattern, kTicketTemplate).value_or(std::string());
}

std::string EventCollectorIngestion::obfuscateHeaderValue(const std::string& name, const std::string& value) const {
  // apikey and Tickets have their own masks; any other header goes to the base class.
  if (isHeader(name, kApiKeyHeader)) return obfuscateTargetTokens(value);
  if (isHeader(name, kTicketsHeader)) return obfuscateTickets(value);
  return HttpIngestion::obfuscateHeaderValue(name, value);
}

}  // namespace tlm
