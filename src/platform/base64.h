#pragma once
// Base64 (RFC 4648, standard alphabet, padded). The one copy in the project.
#include <optional>
#include <string>
#include <string_view>

#include "platform/data.h"

namespace platform {

std::string base64Encode(const std::uint8_t* bytes, std::size_t size);
std::string base64Encode(const Data& bytes);

// Strict: only the alphabet, length a multiple of four, padding only at the end, and
// unused bits of the last symbol zero. Anything else is nullopt.
std::optional<Data> base64Decode(std::string_view text);

// Lenient: skips whitespace and any character outside the alphabet, accepts missing padding;
// nullopt only when the symbols left cannot form bytes (one symbol over a multiple of four).
std::optional<Data> base64DecodeLenient(std::string_view text);

}  // namespace platform
