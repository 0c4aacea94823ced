// Secret-string parsing, hashing, JSON pretty printing and masking.
#include <openssl/evp.h>

#include <array>
#include <regex>

#include <fmt/format.h>

#include "pulse/util/json.h"
#include "pulse/util/logger.h"
#include "pulse/util/text.h"
#include "pulse/util/utility.h"

namespace tlm {

namespace {

// Separates the items of a secret string; the item markers below are matched anywhere inside an
// item, not only at its start.
constexpr std::string_view kItemSeparator = ";";
constexpr std::string_view kTargetItem = "target=";
constexpr std::string_view kAppSecretItem = "appsecret=";
constexpr std::string_view kPlatformItem = "ios=";
constexpr std::string_view kTargetKeySeparator = "-";
constexpr std::string_view kIKeyPrefix = "o:";
// Deeper JSON is shown as text: re-writing it recurses once per level.
constexpr std::size_t kMaxPrettyPrintDepth = 256;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Splits like the platform's string splitting: "a;;b" gives "a", "", "b"; "" gives one "".
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  // Each separator ends one item, so a trailing separator adds a final empty item:
  // ";;appsecret=S;" gives "", "", "appsecret=S", "".
  std::vector<std::string_view> items;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      items.push_back(text.substr(start));
      return items;
    }
    items.push_back(text.substr(start, end - start));
    start = end + separator.size();
  }
}

// Drops every non-overlapping occurrence, scanning left to right: "ios=ios=S" with "ios=" gives
// "S".
std::string removeAll(std::string_view text, std::string_view part) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t found = text.find(part, start);
    if (found == std::string_view::npos) break;
    out.append(text.substr(start, found - start));
    start = found + part.size();
  }
  out.append(text.substr(start));
  return out;
}

// Nesting depth of arrays and objects outside strings; stops counting past `limit`.
bool jsonDepthExceeds(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    // Inside a string a backslash skips the next character, so an escaped quote does not end the
    // string and brackets inside strings are not counted.
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // For 300 '[' the depth passes 256 at the 257th bracket, and the scan returns without
      // reading the rest.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> Utility::appSecretFrom(std::string_view secretString) {
  // If "ios=" appears anywhere, only items containing it count; otherwise an item with no "=" is
  // taken whole, and any other has every "appsecret=" removed, so "other=S" yields "other=S".
  const bool platformItems = contains(secretString, kPlatformItem);
  for (const std::string_view item : split(secretString, kItemSeparator)) {
    // Empty items and items holding "target=" never give the secret; with "android=X;ios=S",
    // "android=X" is skipped for lacking "ios=" and "S" is returned.
    if (item.empty() || contains(item, kTargetItem)) continue;
    std::string secret;
    if (platformItems) {
      if (!contains(item, kPlatformItem)) continue;
      secret = removeAll(item, kPlatformItem);
    } else if (!contains(item, kAppSecretItem) && !contains(item, "=")) {
      secret = std::string(item);
    } else {
      secret = removeAll(item, kAppSecretItem);
    }
    // An item that empties out, as "appsecret=" does, lets the search go on to later items.
    if (!secret.empty()) return secret;
  }
  return std::nullopt;
}

std::optional<std::string> Utility::transmissionTargetTokenFrom(std::string_view secretString) {
  for (const std::string_view item : split(secretString, kItemSeparator)) {
    // The first item whose token is non-empty wins: "target=;target=T2" gives "T2".
    if (!contains(item, kTargetItem)) continue;
    std::string token = removeAll(item, kTargetItem);
    if (!token.empty()) return token;
  }
  return std::nullopt;
}

std::optional<std::string> Utility::targetKeyFromTargetToken(std::string_view token) {
  // Text before the first "-", or the whole token when there is none: "abc-1-2" gives "abc", while
  // "-x" and "" give none.
  const std::string_view key = token.substr(0, token.find(kTargetKeySeparator));
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

std::optional<std::string> Utility::iKeyFromTargetToken(std::string_view token) {
  const auto key = targetKeyFromTargetToken(token);
  if (!key) return std::nullopt;
  return std::string(kIKeyPrefix) + *key;
}

std::string Utility::sha256(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // One-shot digest; on failure the error is logged and an empty string is returned.
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    TLM_LOG_ERROR(kPulseLogTag, "Couldn't compute a SHA-256 digest.");
    return {};
  }
  std::string hex;
  hex.reserve(length * 2);
  // Two lowercase hex digits per byte, so a 32-byte SHA-256 digest becomes 64 characters.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::string Utility::prettyPrintJson(const platform::Data& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Not JSON (or too deep to re-write safely): shown as the text it is.
  if (jsonDepthExceeds(text, kMaxPrettyPrintDepth)) return sanitizeUtf8(text);
  // With exceptions off, malformed or empty input gives a discarded value instead of throwing.
  const Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return sanitizeUtf8(text);
  // nlohmann never writes "\/", so no unescaping is needed (and none may be done: it would
  // corrupt a string that holds a backslash before a slash).
  return dumpJson(value, 2);
}

std::optional<std::string> Utility::obfuscateString(std::string_view text, std::string_view pattern,
                                                    std::string_view replacementTemplate) {
  try {
    // Case-insensitive ECMAScript; an invalid pattern throws here, in the constructor, and lands
    // in the handler below.
    const std::regex expression(pattern.begin(), pattern.end(), std::regex::ECMAScript | std::regex::icase);
    // The template uses ECMAScript replacement syntax, so "$1" inserts the first group; every
    // match is replaced.
    return std::regex_replace(std::string(text), expression, std::string(replacementTemplate));
  } catch (const std::regex_error& error) {
    // Also reached when matching exhausts the engine's complexity or stack limits.
    TLM_LOG_ERROR(kPulseLogTag,
                  fmt::format("Couldn't create regular expression with pattern\"{}\": {}", pattern, error.what()));
    return std::nullopt;
  }
}

}  // namespace tlm
