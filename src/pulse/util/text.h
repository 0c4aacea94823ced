#pragma once
// Text lengths as the telemetry's peers count them: in UTF-16 code units of our UTF-8 strings.
// Text from outside is cleaned with sanitizeUtf8 where it enters the public API; inside the
// telemetry every string is valid UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace tlm {

// UTF-16 code units of a UTF-8 string: one per code point, two for code points above U+FFFF.
// An invalid byte sequence counts as the one replacement character sanitizeUtf8 would put there.
std::size_t utf16Length(std::string_view utf8);

// The longest prefix of at most `maxUnits` UTF-16 units that ends on a code-point boundary, so a
// cut never splits a character (a surrogate pair straddling the limit is dropped whole).
std::string truncateUtf16(std::string_view utf8, std::size_t maxUnits);

// Valid UTF-8 (as platform::isValidUTF8 checks it) with each invalid sequence (its maximal
// ill-formed subpart) replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view text);

}  // namespace tlm
