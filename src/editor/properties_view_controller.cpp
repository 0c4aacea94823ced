/*
 * Turns a number field's text into a whole number under a NumberRow's rules, then narrows it for a
 * 32-bit core property. typedValue() handles absent, empty, signed and malformed text; coreValue()
 * swaps anything outside the 32-bit range for the row's overflow value.
 */
#include "editor/properties_view_controller.h"

#include <charconv>
#include <limits>
#include <string>

namespace velto {

QString filterDigits(const QString& text) {
  QString out;
  for (QChar c : text) {
    // QChar::isDigit() accepts decimal digits of any script, so non-ASCII digits survive this
    // filter and are rejected later by from_chars.
    if (c.isDigit()) out.append(c);
  }
  return out;
}

std::int64_t typedValue(const QString* text, const NumberRow& row) {
  QString value = text != nullptr ? *text : QString::number(row.defaultValue);
  if (row.filtersDigits) value = filterDigits(value);
  if (value.isEmpty()) return row.defaultValue;
  // ASCII digits with an optional sign only; digits of other scripts give the default.
  const std::string ascii = value.toStdString();
  std::size_t start = 0;
  // A leading '+' is skipped. A leading '-' stays in place for from_chars to read, so "-5" parses
  // as -5 and is then raised to `minimum`.
  if (!ascii.empty() && (ascii[0] == '+' || ascii[0] == '-')) start = ascii[0] == '+' ? 1 : 0;
  std::int64_t parsed = 0;
  const char* first = ascii.data() + start;
  const char* last = ascii.data() + ascii.size();
  // A lone "+" or "+-5" gives the default.
  if (first == last || (start == 1 && *first == '-')) return row.defaultValue;
  auto [ptr, ec] = std::from_chars(first, last, parsed);
  // An int64 overflow, or any character left unparsed, also gives the default.
  if (ec != std::errc() || ptr != last) return row.defaultValue;
  return parsed < row.minimum ? row.minimum : parsed;
}

std::int32_t coreValue(std::int64_t value, const NumberRow& row) {
  // The test is >=, so exactly 2147483647 also becomes the overflow value. For example, 3000000000
  // becomes overflowValue.
  if (value >= std::numeric_limits<std::int32_t>::max()) return row.overflowValue;
  if (value < std::numeric_limits<std::int32_t>::min()) return row.overflowValue;
  return static_cast<std::int32_t>(value);
}

}  // namespace velto
