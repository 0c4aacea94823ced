#pragma once
#include <cstddef>
#include <string_view>

namespace platform {

// The length (1-4) of the well-formed UTF-8 sequence that starts at text[i], or 0 when none
// does (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
std::size_t utf8SequenceLength(std::string_view text, std::size_t i);

// Whether all of `text` is well-formed UTF-8.
bool isValidUTF8(std::string_view text);

}  // namespace platform
