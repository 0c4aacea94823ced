#pragma once
// Reading a number at the start of a text, leniently, as a person types it into a field.
#include <string_view>

namespace platform {

// Optional leading white space, an optional sign, digits with an optional '.' and fraction, an
// optional exponent, read in the C locale; it stops at the first character that does not fit.
// 0 when no number starts the text (hexadecimal, "inf" and "nan" are not numbers here); overflow
// gives the largest finite value of its sign. Any thread.
double leadingDoubleValue(std::string_view text);

}  // namespace platform
