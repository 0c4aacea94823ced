#pragma once
// Property lists on disk and on pasteboards: binary ("bplist00", read and written here, so a
// large data object is copied once each way) and XML (over libplist). This is the only code that
// touches libplist; everything else sees platform::plist::Value.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/data.h"
#include "platform/plist_value.h"
#include "platform/result.h"

namespace platform::plist {

inline constexpr const char* kErrorDomain = "platform.plist";
// Inputs larger than this are refused before parsing.
inline constexpr std::size_t kMaxInputBytes = 64 * 1024 * 1024;
// Arrays and dictionaries nested deeper than this are refused (reading and writing).
inline constexpr int kMaxDepth = 64;
// A binary property list may refer to one object many times; the tree it stands for is refused
// when it would hold more objects than this (a small file must not expand into gigabytes).
inline constexpr std::uint64_t kMaxObjects = 1u << 20;

// Writes `value` as a binary property list. Fails for what the format cannot hold: text that
// is not UTF-8 or holds a NUL character, dates outside the years 1933 to 2069 (common readers
// keep seconds since 2001 in 32 bits), nesting beyond kMaxDepth.
Result<Data> encodeBinary(const Value& value);
Result<std::string> encodeXML(const Value& value);

// Reads a binary or XML property list; none for anything else, for damaged input, and above
// kMaxInputBytes. Binary dates keep their fraction (XML ones whole seconds, as the format writes
// them); binary sets read as arrays; UIDs are refused.
std::optional<Value> decode(std::span<const std::uint8_t> bytes);

}  // namespace platform::plist
