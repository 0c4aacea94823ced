/*
 * Builds file names that fit a folder's name-length limit and fills random alphanumeric name
 * parts. fittingPath gets the limit from pathconf, and fittingName cuts only the stem, at UTF-8
 * sequence ends, keeping the tail, a known suffix and, when room allows, a " N" counter.
 */
#include "platform/file_names.h"

#include <limits.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "platform/utf8.h"

namespace platform {

namespace fs = std::filesystem;

std::size_t nameLimitIn(const fs::path& folder) {
  // An empty folder means the working directory; when pathconf returns -1, NAME_MAX is used.
  const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : std::size_t{NAME_MAX};
}

std::string_view utf8Prefix(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  while (end < text.size()) {
    // A length of at least 1 keeps the loop moving on stray bytes, and a sequence that would pass
    // limit ends the prefix, so "aé" with limit 2 gives "a".
    const std::size_t length = std::max<std::size_t>(utf8SequenceLength(text, end), 1);
    if (end + length > limit) break;
    end += length;
  }
  return text.substr(0, end);
}

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The counter `stem` ends with: " " and digits, after something; empty when none.
std::string_view trailingCounter(std::string_view stem) {
  std::size_t start = stem.size();
  while (start > 0 && isAsciiDigit(stem[start - 1])) --start;
  // Needs a digit, a space before it and something before that: "Notes 3" gives " 3", but " 3"
  // gives nothing.
  if (start == stem.size() || start < 2 || stem[start - 1] != ' ') return {};
  return stem.substr(start - 1);
}

}  // namespace

std::string fittingName(std::string_view stem, std::string_view tail, std::size_t limit) {
  if (stem.size() + tail.size() <= limit) return std::string(stem) + std::string(tail);
  std::string_view suffix;
  for (const std::string_view own : {std::string_view(kRecoveredSuffix), std::string_view(kOtherVersionSuffix)}) {
    // The first matching suffix shorter than the stem is set aside.
    if (stem.size() > own.size() && stem.ends_with(own)) {
      suffix = own;
      stem.remove_suffix(own.size());
      break;
    }
  }
  // The counter stays too where it fits with the rest that stays; else it is cut as the name is.
  const std::string_view counter = trailingCounter(stem);
  std::string kept(suffix);
  if (!counter.empty() && counter.size() + suffix.size() + tail.size() <= limit) {
    stem.remove_suffix(counter.size());
    kept = std::string(counter) + kept;
  }
  // "Notes 3" with ".txt" and limit 9 keeps " 3" and cuts the stem to 3 bytes, giving "Not 3.txt";
  // when kept and tail alone exceed limit, the stem stays whole.
  const std::size_t whole = kept.size() + tail.size();
  if (whole > limit) return std::string(stem) + kept + std::string(tail);
  return std::string(utf8Prefix(stem, limit - whole)) + kept + std::string(tail);
}

fs::path fittingPath(const fs::path& folder, std::string_view stem, std::string_view tail) {
  return folder / fittingName(stem, tail, nameLimitIn(folder));
}

bool isRandomPart(std::string_view text) {
  if (text.size() != kRandomPartTemplate.size()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return isAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

void fillRandomPart(std::string& name) {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::size_t kLength = kRandomPartTemplate.size();
  if (name.size() < kLength) return;
  unsigned char random[kLength];
  // On error or a short read, a per-thread generator seeded from random_device and the process id
  // fills the bytes.
  if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    thread_local std::mt19937_64 fallback{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
    for (unsigned char& byte : random) byte = static_cast<unsigned char>(fallback());
  }
  // Overwrites the last kLength characters; shorter names are left unchanged.
  for (std::size_t i = 0; i < kLength; ++i) name[name.size() - kLength + i] = kLetters[random[i] % kLetters.size()];
}

}  // namespace platform
