#include "documents/model_document.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace velto {

namespace {

// "de_DE.UTF-8@euro" gives "de_DE"; "C" and "POSIX" give the root order (ICU's own reading of
// them is the POSIX one, which sorts by code point).
std::string localeFromEnvironment() {
  for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string locale(value);
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale == "C" || locale == "POSIX") return {};
    return locale;
  }
  return {};
}

// Made on first use and never changed after; each thread compares with a clone of its own (the
// document queue and the main thread make keys at once), which shares the rules' data.
const icu::Collator* collator() {
  static const std::unique_ptr<icu::Collator> shared = [] {
    UErrorCode status = U_ZERO_ERROR;
    const std::string name = collationLocaleName();
    const icu::Locale locale = name.empty() ? icu::Locale::getRoot() : icu::Locale(name.c_str());
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || made == nullptr) {
      status = U_ZERO_ERROR;
      made.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
      if (U_FAILURE(status)) made.reset();
    }
    if (made != nullptr) {
      // Tertiary strength: names that differ only in case or accents still have an order.
      made->setStrength(icu::Collator::TERTIARY);
      made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
      made->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
    }
    return made;
  }();
  if (shared == nullptr) return nullptr;
  thread_local const std::unique_ptr<icu::Collator> mine(shared->clone());
  return mine.get();
}

}  // namespace

std::string collationLocaleName() {
  static const std::string name = localeFromEnvironment();
  return name;
}

std::string displayNameSortKey(const std::string& displayName) {
  const icu::Collator* rules = collator();
  if (rules == nullptr) return displayName;
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(displayName);
  std::vector<uint8_t> key(displayName.size() * 4 + 16);
  int32_t length = rules->getSortKey(text, key.data(), int32_t(key.size()));
  if (length > int32_t(key.size())) {
    key.resize(std::size_t(length));
    length = rules->getSortKey(text, key.data(), length);
  }
  // The key ends with a zero byte, which no other byte of it is: left out, a key that is a prefix
  // of another still sorts first.
  if (length > 0) --length;
  return std::string(reinterpret_cast<const char*>(key.data()), std::size_t(std::max(length, 0)));
}

}  // namespace velto
