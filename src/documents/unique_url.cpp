#include "documents/unique_url.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/file_manager.h"
#include "platform/file_names.h"
#include "platform/log.h"
#include "platform/utf8.h"

namespace velto {

namespace {

// Group 1 is greedy, so only the last blank-and-digits run of the whole path counts; ICU gives
// \s, \d and . their Unicode meaning (any white space, any decimal digit, no line terminator).
constexpr const char* kCounterPattern = "^(.+)(\\s+)(\\d+)$";
constexpr std::int64_t kFirstCounter = 1;

// Compiled on first use under the static's one-time initialisation; a compiled pattern is
// immutable, so every thread makes its own matcher from it. Null when ICU refuses it.
const icu::RegexPattern* counterPattern() {
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kCounterPattern), 0, parseError, status));
    return U_SUCCESS(status) ? std::move(compiled) : nullptr;
  }();
  return pattern.get();
}

// The counter a digit run stands for: ASCII digits only, no overflow, and below INT64_MAX so
// that counting on from it cannot overflow either. Digits of other scripts are no counter.
std::optional<std::int64_t> counterValue(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value == kMax) return std::nullopt;
  return value;
}

struct NameAndCounter {
  std::string name;
  std::int64_t counter = kFirstCounter;
};

// Splits a trailing counter off `path`. A path that is not valid UTF-8 (Linux names are bytes)
// is kept whole: a name is never rebuilt from a lossy conversion.
NameAndCounter splitCounter(const std::string& path) {
  NameAndCounter result{path, kFirstCounter};
  const icu::RegexPattern* pattern = counterPattern();
  if (!pattern || !platform::isValidUTF8(path)) return result;

  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(path);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  // matches() wants the whole input, so a trailing line terminator (which $ would step over) is
  // never dropped from the name.
  if (U_FAILURE(status) || !matcher->matches(status) || U_FAILURE(status) || matcher->groupCount() < 3)
    return result;

  std::string digits;
  matcher->group(3, status).toUTF8String(digits);
  std::string name;
  matcher->group(1, status).toUTF8String(name);
  if (U_FAILURE(status)) return result;
  const auto number = counterValue(digits);
  if (number && *number > kFirstCounter) {
    result.name = std::move(name);
    result.counter = *number;
  }
  return result;
}

// The name cut to fit the file system's limit with its counter and extension (`limit`, bytes).
std::filesystem::path candidate(const std::string& name, std::int64_t counter, const std::string& extension,
                                std::size_t limit) {
  std::string tail;
  if (counter != kFirstCounter) tail += " " + std::to_string(counter);
  tail += "." + extension;
  const std::filesystem::path path(name);
  return path.parent_path() / platform::fittingName(path.filename().string(), tail, limit);
}

}  // namespace

std::filesystem::path uniqueURL(const std::filesystem::path& base, const std::string& extension) {
  NameAndCounter start = splitCounter(base.string());
  std::int64_t counter = start.counter;
  const std::size_t limit = platform::nameLimitIn(std::filesystem::path(start.name).parent_path());
  std::filesystem::path url = candidate(start.name, counter, extension, limit);
  platform::log::out("Starting with: " + url.string());
  const platform::FileManager& files = platform::FileManager::defaultManager();
  while (files.isReachable(url) && counter < std::numeric_limits<std::int64_t>::max()) {
    ++counter;
    url = candidate(start.name, counter, extension, limit);
    platform::log::out("Continuing to: " + url.string());
  }
  return url;
}

}  // namespace velto
