/*
 * Classifies HTTP status codes and URL-loading errors, and masks a secret inside log text.
 * hideSecretInString builds the masked form once with hideSecret and splices it in for every
 * occurrence.
 */
#include "pulse/http/http_util.h"

#include "pulse/http/http_error.h"

namespace tlm {

// A status of 0 counts as recoverable, like 408, 429 and every 5xx. 404 and the other 4xx codes do
// not.
bool HttpUtil::isRecoverableError(std::int64_t statusCode) {
  return statusCode == 0 || statusCode == 408 || statusCode == 429 || statusCode >= 500;
}

bool HttpUtil::isSuccessStatusCode(std::int64_t statusCode) { return statusCode >= 200 && statusCode <= 299; }

bool HttpUtil::isNoInternetConnectionError(const std::optional<platform::Error>& error) {
  return error && error->domain == kUrlErrorDomain &&
         (error->code == url_error::kNotConnectedToInternet || error->code == url_error::kNetworkConnectionLost);
}

bool HttpUtil::isSSLConnectionError(const std::optional<platform::Error>& error) {
  // The range is inclusive at both ends, so -1200 and -2000 both match.
  return error && error->domain == kUrlErrorDomain && error->code >= -2000 && error->code <= -1200;
}

std::string HttpUtil::hideSecret(std::string_view secret) {
  constexpr std::size_t kVisible = 8;
  // A secret of 8 characters or fewer is masked completely, so nothing of a short secret shows. An
  // empty secret gives an empty string.
  if (secret.size() <= kVisible) return std::string(secret.size(), '*');
  return std::string(secret.size() - kVisible, '*') + std::string(secret.substr(secret.size() - kVisible));
}

std::string HttpUtil::hideSecretInString(std::string_view text, std::string_view secret) {
  if (secret.empty()) return std::string(text);
  const std::string masked = hideSecret(secret);
  std::string out;
  std::size_t pos = 0;
  // Scans left to right for hits that do not overlap, and pos moves past each match. For example,
  // text "aa" with secret "a" becomes "**".
  while (true) {
    const auto hit = text.find(secret, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(masked);
    pos = hit + secret.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace tlm
