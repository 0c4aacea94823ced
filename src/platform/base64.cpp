/*
 * Base64 encoding plus strict and lenient decoding. Both decoders use a 256-entry lookup table
 * built at compile time from the alphabet, map text to 6-bit symbol values, and pass those values
 * to decodeSymbols. The strict decoder requires a length that is a multiple of four, at most two
 * trailing '=', only alphabet characters, and zero spare bits. The lenient decoder skips unknown
 * characters and stops at the first '='.
 */
#include "platform/base64.h"

#include <array>

namespace platform {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kInvalid = -1;

// Every entry starts invalid, then each of the 64 alphabet characters gets its index. Because the
// function is constexpr, kDecode is built at compile time.
constexpr std::array<std::int8_t, 256> makeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kDecode = makeDecodeTable();

// Decodes a run of symbol values (no padding) into bytes; `strict` demands zero spare bits.
std::optional<Data> decodeSymbols(const std::uint8_t* symbols, std::size_t count, bool strict) {
  // A lone leftover symbol carries only 6 bits, too few for a byte. For example, 5 symbols give 3
  // bytes with 6 bits left over, so the input is rejected.
  if (count % 4 == 1) return std::nullopt;
  Data out;
  out.reserve(count / 4 * 3 + 2);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // After each emit fewer than 8 bits remain, so the buffer never holds more than 13 bits.
    buffer = (buffer << 6) | symbols[i];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // For example, after two symbols bits is 12, so the top 8 bits become a byte and 4 bits
      // remain.
      out.push_back(static_cast<std::uint8_t>(buffer >> bits));
      // Keeps only the low bits not yet emitted.
      buffer &= (1u << bits) - 1;
    }
  }
  // Nonzero leftover bits mean the last symbol encodes bits that no byte uses, so the strict
  // decoder refuses the text.
  if (strict && buffer != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string base64Encode(const std::uint8_t* bytes, std::size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // The bytes are promoted to int before shifting, so the 24-bit group fits without truncation.
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // The remainder is 0, 1 or 2. One byte gives two characters and "==", and two bytes give three
  // characters and "=".
  if (size - i == 1) {
    const std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64Encode(const Data& bytes) { return base64Encode(bytes.data(), bytes.size()); }

std::optional<Data> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::size_t count = text.size() - padding;
  Data symbols(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int8_t v = kDecode[static_cast<unsigned char>(text[i])];
    if (v == kInvalid) return std::nullopt;
    symbols[i] = static_cast<std::uint8_t>(v);
  }
  return decodeSymbols(symbols.data(), count, /*strict=*/true);
}

std::optional<Data> base64DecodeLenient(std::string_view text) {
  Data symbols;
  symbols.reserve(text.size());
  for (const char c : text) {
    // Everything from the first '=' on is ignored, whether or not it is really at the end.
    if (c == '=') break;
    const std::int8_t v = kDecode[static_cast<unsigned char>(c)];
    // Characters outside the alphabet, such as whitespace, are dropped without error.
    if (v != kInvalid) symbols.push_back(static_cast<std::uint8_t>(v));
  }
  return decodeSymbols(symbols.data(), symbols.size(), /*strict=*/false);
}

}  // namespace platform
