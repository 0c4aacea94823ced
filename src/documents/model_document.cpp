#include "documents/model_document.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace velto {

namespace {

bool isAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string displayNameSortKey(const std::string& displayName) {
  // ASCII is already canonical.
  if (isAscii(displayName)) return displayName;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || !nfc) return displayName;
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(displayName);
  if (nfc->isNormalized(source, status) && U_SUCCESS(status)) return displayName;
  status = U_ZERO_ERROR;
  const icu::UnicodeString normal = nfc->normalize(source, status);
  if (U_FAILURE(status)) return displayName;
  std::string out;
  normal.toUTF8String(out);
  return out;
}

}  // namespace velto
