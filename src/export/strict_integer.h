#pragma once
// The platform's strict integer reading of a text field: an optional "+" or "-", then one or more
// ASCII digits and nothing else (no blanks), within T's range.
#include <charconv>
#include <optional>
#include <string_view>
#include <type_traits>

namespace velto {

template <typename T>
std::optional<T> parseStrictInteger(std::string_view text) {
  static_assert(std::is_integral_v<T> && std::is_signed_v<T>);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  const std::size_t digitsFrom = text.front() == '-' ? 1 : 0;
  if (digitsFrom == text.size()) return std::nullopt;
  for (std::size_t i = digitsFrom; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace velto
