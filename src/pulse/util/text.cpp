/*
 * Walks UTF-8 text one sequence at a time through decodeStep. Each step reports the bytes it
 * consumed, whether the sequence is well formed, and how many UTF-16 units it counts for. All
 * three public functions share this walk, so they agree on where sequences start and end.
 * utf16Length adds up the units, truncateUtf16 stops before the step that would pass the limit,
 * and sanitizeUtf8 copies valid steps and writes U+FFFD for invalid ones. An invalid step counts
 * one unit, the same as its replacement.
 */
#include "pulse/util/text.h"

#include <cstdint>

namespace tlm {

namespace {

// The UTF-8 form of U+FFFD, written once for each invalid step.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

struct Step {
  std::size_t length = 1;  // bytes consumed
  bool valid = false;
  // 2 only for valid four-byte sequences (code points above U+FFFF); invalid steps count 1.
  std::size_t utf16Units = 1;
};

// Decodes one sequence at `i`; an invalid one consumes its maximal ill-formed subpart (at least
// one byte), the unit the Unicode standard recommends replacing by one U+FFFD.
Step decodeStep(std::string_view s, std::size_t i) {
  const auto lead = static_cast<std::uint8_t>(s[i]);
  if (lead < 0x80) return {1, true, 1};
  std::size_t needed = 0;
  // These bounds tighten only the first continuation byte. For example, lead E0 needs A0..BF, so
  // the overlong E0 80 fails after one byte.
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) low = 0xA0;          // overlong
    if (lead == 0xED) high = 0x9F;         // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) low = 0x90;          // overlong
    if (lead == 0xF4) high = 0x8F;         // above U+10FFFF
  } else {
    // C0, C1, F5..FF and stray continuation bytes 80..BF are each one invalid step on their own.
    return {1, false, 1};
  }
  std::size_t n = 1;
  for (std::size_t k = 0; k < needed; ++k) {
    // Text ends mid-sequence: the bytes read so far form one invalid step, e.g. a trailing
    // "\xE2\x82" is 2 bytes and one replacement.
    if (i + n >= s.size()) return {n, false, 1};
    const auto b = static_cast<std::uint8_t>(s[i + n]);
    const std::uint8_t lo = k == 0 ? low : 0x80;
    const std::uint8_t hi = k == 0 ? high : 0xBF;
    // The byte that fails is not consumed, so it starts the next step; "\xE2\x82x" gives an
    // invalid 2-byte step and then "x".
    if (b < lo || b > hi) return {n, false, 1};
    ++n;
  }
  return {n, true, needed == 3 ? std::size_t{2} : std::size_t{1}};
}

}  // namespace

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const Step step = decodeStep(utf8, i);
    units += step.utf16Units;
    i += step.length;
  }
  return units;
}

std::string truncateUtf16(std::string_view utf8, std::size_t maxUnits) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const Step step = decodeStep(utf8, i);
    // Stops before a step that does not fit, so a two-unit character with only one unit left is
    // dropped whole.
    if (units + step.utf16Units > maxUnits) break;
    units += step.utf16Units;
    i += step.length;
  }
  // The kept bytes are copied as they are; invalid sequences inside them are not replaced here.
  return std::string(utf8.substr(0, i));
}

std::string sanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Step step = decodeStep(text, i);
    if (step.valid) {
      out.append(text.substr(i, step.length));
    } else {
      out.append(kReplacementCharacter);
    }
    i += step.length;
  }
  return out;
}

}  // namespace tlm
