#pragma once
// Numbers in texts: one read at the start of a text, leniently, as a person types it into a field;
// a span of time said in words.
#include <chrono>
#include <string>
#include <string_view>

namespace platform {

// Optional leading white space, an optional sign, digits with an optional '.' and fraction, an
// optional exponent, read in the C locale; it stops at the first character that does not fit.
// 0 when no number starts the text (hexadecimal, "inf" and "nan" are not numbers here); overflow
// gives the largest finite value of its sign. Any thread.
double leadingDoubleValue(std::string_view text);

// A span of time in words, to the nearest whole second (none below zero): "1 second",
// "20 seconds", "90 seconds", and in minutes when it is a whole number of them: "1 minute",
// "5 minutes", "1440 minutes". Any thread.
std::string durationText(std::chrono::nanoseconds duration);

}  // namespace platform
