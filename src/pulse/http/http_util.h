#pragma once
// Status and error classification of HTTP results, and masking of secrets for logs. Any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace tlm {

class HttpUtil {
 public:
  // 0 (no response), 408, 429 and every status of 500 or more.
  static bool isRecoverableError(std::int64_t statusCode);
  static bool isSuccessStatusCode(std::int64_t statusCode);
  // URL-loading errors -1009 (not connected) and -1005 (connection lost).
  static bool isNoInternetConnectionError(const std::optional<platform::Error>& error);
  // URL-loading errors from -2000 to -1200.
  static bool isSSLConnectionError(const std::optional<platform::Error>& error);
  // Keeps the last 8 characters of a longer string, masks everything else with "*".
  static std::string hideSecret(std::string_view secret);
  static std::string hideSecretInString(std::string_view text, std::string_view secret);
};

}  // namespace tlm
