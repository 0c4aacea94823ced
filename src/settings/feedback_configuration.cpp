/*
 * Resolves the feedback token, send endpoint, recipient and product page URL from configured
 * values, with built-in fallbacks for all but the endpoint. feedbackEndpoint parses a setting,
 * keeps only its scheme, host and port, and swaps the path for the fixed send path. isLocalHost
 * decides when plain http is allowed.
 */
#include "settings/feedback_configuration.h"

#include <cstdlib>

#include "platform/configured_value.h"
#include "pulse/http/url.h"

namespace velto {

namespace {

// Plain http only to this machine or the local network (a relay beside the program).
bool isLocalHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0) return true;
  if (host.rfind("10.", 0) == 0 || host.rfind("192.168.", 0) == 0) return true;
  if (host.rfind("172.", 0) == 0) {
    const int second = std::atoi(host.c_str() + 4);
    if (second >= 16 && second <= 31) return true;
  }
  if (host.size() > 6 && host.compare(host.size() - 6, 6, ".local") == 0) return true;
  // A bare name with no dot or colon also counts as local.
  return host.find('.') == std::string::npos && host.find(':') == std::string::npos;
}

}  // namespace

std::string builtInFeedbackToken() { return VELTO_FEEDBACK_TOKEN; }

std::string builtInProductPageURL() { return VELTO_PRODUCT_PAGE_URL; }

std::string productPageURL() {
  return platform::configuredValue(kProductPageURLVariable, kProductPageURLKey).value_or(builtInProductPageURL());
}

std::optional<std::string> feedbackEndpoint(const std::string& setting) {
  const auto url = tlm::Url::parse(setting);
  if (!url) return std::nullopt;
  const auto scheme = url->scheme();
  const auto host = url->host();
  if (!scheme || !host || host->empty()) return std::nullopt;
  // A setting with ftp, or with plain http to a public host, gives none.
  if (*scheme != "https" && !(*scheme == "http" && isLocalHost(*host))) return std::nullopt;
  std::string endpoint = *scheme + "://" + *host;
  if (auto port = url->port(); port && !port->empty()) endpoint += ":" + *port;
  return endpoint + kFeedbackEndpointPath;
}

FeedbackConfiguration feedbackConfiguration() {
  FeedbackConfiguration configuration;
  configuration.token =
      platform::configuredValue(kFeedbackTokenVariable, kFeedbackTokenKey).value_or(builtInFeedbackToken());
  if (auto setting = platform::configuredValue(kFeedbackURLVariable, kFeedbackURLKey)) {
    // An invalid setting leaves no endpoint.
    configuration.endpoint = feedbackEndpoint(*setting);
  }
  configuration.recipient =
      platform::configuredValue(kFeedbackEmailVariable, kFeedbackEmailKey).value_or(kDefaultFeedbackEmail);
  return configuration;
}

}  // namespace velto
