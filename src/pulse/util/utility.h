#pragma once
// Small shared utilities of the telemetry core: dates, files in the SDK data folder, property
// validation, parsing of the app-secret string and of transmission target tokens, hashing, JSON
// pretty printing and masking. Class operations only; every one may be called from any thread.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data.h"
#include "platform/wall_time.h"

namespace tlm {

// Property maps of logs; enumeration (and so which entries survive validation) is in key order.
using Properties = std::map<std::string, std::string>;

class Utility {
 public:
  // ---- SDK identity (peers read these values).
  static constexpr std::string_view kSdkName = "pulse.ios";
  static constexpr std::string_view kSdkVersion = "4.4.3";
  static std::string_view sdkName() { return kSdkName; }
  static std::string_view sdkVersion() { return kSdkVersion; }

  // ---- Dates.
  // Milliseconds since 1970 on the platform clock's wall time.
  static double nowInMilliseconds();
  // "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'" in UTC; the sub-millisecond part is truncated.
  static std::string dateToISO8601(platform::WallTime date);
  // Exactly the form dateToISO8601 writes; anything else is none.
  static std::optional<platform::WallTime> dateFromISO8601(std::string_view text);

  // ---- Property validation.
  static constexpr std::size_t kMaxPropertiesPerLog = 20;
  static constexpr std::size_t kMaxPropertyKeyLength = 125;    // UTF-16 units
  static constexpr std::size_t kMaxPropertyValueLength = 125;  // UTF-16 units

  // A cleaned copy: at most 20 entries (in key order), no empty keys, keys and values cut to 125
  // UTF-16 units at a character boundary. Each change is a WARNING line that begins with
  // "<type> '<logName>' : ".
  static Properties validateProperties(const Properties& properties, std::string_view logName,
                                       std::string_view type);

  // ---- Secret string and transmission target tokens.
  // The app secret inside a secret string ("S", "appsecret=S;target=T", "ios=S;android=X").
  static std::optional<std::string> appSecretFrom(std::string_view secretString);
  // The first non-empty value of a "target=" item.
  static std::optional<std::string> transmissionTargetTokenFrom(std::string_view secretString);
  // The part of a token before the first "-"; none when it is empty.
  static std::optional<std::string> targetKeyFromTargetToken(std::string_view token);
  // "o:" followed by the target key; none without one.
  static std::optional<std::string> iKeyFromTargetToken(std::string_view token);

  // ---- Hashing, formatting, masking.
  // SHA-256 of the string's UTF-8 bytes as 64 lowercase hexadecimal digits.
  static std::string sha256(std::string_view text);
  // JSON bytes written again with indentation; bytes that are not JSON come back as text.
  static std::string prettyPrintJson(const platform::Data& bytes);
  // Every case-insensitive match of `pattern` (ECMAScript) replaced by `replacementTemplate`
  // ("$1" names a group). A pattern that does not compile gives none and an ERROR line.
  static std::optional<std::string> obfuscateString(std::string_view text, std::string_view pattern,
                                                    std::string_view replacementTemplate);
};

}  // namespace tlm
