#pragma once
// "RRGGBBAA" colour text, as the older JSON files write colours. Pure, any thread.
#include <optional>
#include <string>
#include <string_view>

#include "tessellum/core/values.h"

namespace vl {

// Exactly eight hex digits, either case; none otherwise.
inline std::optional<Color> colorFromHexText(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  std::uint8_t channels[4];
  for (std::size_t i = 0; i < 4; ++i) {
    int byte = 0;
    for (std::size_t j = 0; j < 2; ++j) {
      const char c = text[2 * i + j];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return std::nullopt;
      byte = byte * 16 + digit;
    }
    channels[i] = std::uint8_t(byte);
  }
  return Color{channels[0], channels[1], channels[2], channels[3]};
}

}  // namespace vl
