/*
 * Reads and writes the optional fields of the model classes in a keyed archive. Each encoder
 * writes only a present value, so an absent field leaves no key. Each decoder first clears its
 * output and reads a missing key as absent, returning true. On a value of another type it calls
 * refuse, which fails the unarchiver and returns false; callers chain decoders with && so the
 * first refusal stops the object. Dates travel as seconds since 1970 in a double and come back
 * rounded to the microsecond.
 */
#include "pulse/model/model_coding.h"

#include <chrono>
#include <cmath>

#include "platform/plist_value.h"

namespace tlm::coding {

namespace {

// Records the failure on the unarchiver and returns false, so decoders can return its result
// directly.
bool refuse(platform::archive::Unarchiver& unarchiver, std::string_view key) {
  unarchiver.fail("\"" + std::string(key) + "\" holds a value of another type");
  return false;
}

}  // namespace

void encodeString(platform::archive::Archiver& archiver, std::string_view key, const std::optional<std::string>& value) {
  if (value) archiver.encodeString(key, *value);
}

void encodeDate(platform::archive::Archiver& archiver, std::string_view key, const std::optional<platform::WallTime>& value) {
  if (value) archiver.encodeDate(key, platform::plist::Date{platform::secondsSince1970(*value)});
}

void encodeInt64(platform::archive::Archiver& archiver, std::string_view key, const std::optional<std::int64_t>& value) {
  if (value) archiver.encodeInt64(key, *value);
}

void encodeStrings(platform::archive::Archiver& archiver, std::string_view key, const std::optional<std::vector<std::string>>& value) {
  if (!value) return;
  platform::plist::Array array;
  array.reserve(value->size());
  for (const auto& text : *value) array.emplace_back(text);
  archiver.encodeValue(key, platform::plist::Value(std::move(array)));
}

void encodeStringMap(platform::archive::Archiver& archiver, std::string_view key, const std::optional<std::map<std::string, std::string>>& value) {
  if (!value) return;
  platform::plist::Dict dict;
  for (const auto& [name, text] : *value) dict.set(name, platform::plist::Value(text));
  archiver.encodeValue(key, platform::plist::Value(std::move(dict)));
}

bool decodeString(platform::archive::Unarchiver& unarchiver, std::string_view key, std::optional<std::string>& out) {
  // The output is cleared first, so a missing key and a refused value both leave it empty.
  out.reset();
  if (!unarchiver.containsValue(key)) return true;
  out = unarchiver.decodeString(key);
  // The key exists but decodeString gave nothing, so the stored value is not a string.
  return out ? true : refuse(unarchiver, key);
}

bool decodeDate(platform::archive::Unarchiver& unarchiver, std::string_view key, std::optional<platform::WallTime>& out) {
  out.reset();
  if (!unarchiver.containsValue(key)) return true;
  auto date = unarchiver.decodeDate(key);
  // Seconds as a double carry about a quarter of a microsecond of precision for present-day
  // dates, so the stored value is read back to the nearest microsecond: a date with whole
  // microseconds comes back exactly. Values a time point cannot hold are refused.
  if (!date || !std::isfinite(date->secondsSince1970) || std::fabs(date->secondsSince1970) > 9.0e9) {
    return refuse(unarchiver, key);
  }
  // For example, -1.234567 seconds rounds to -1234567 microseconds even when the double reads
  // slightly off.
  const auto micros = std::chrono::round<std::chrono::microseconds>(std::chrono::duration<double>(date->secondsSince1970));
  out = platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(micros));
  return true;
}

// A scalar stored as a plain value: `matches` tells its type, `get` reads it.
template <typename T, typename Matches, typename Get>
bool decodeScalar(platform::archive::Unarchiver& unarchiver, std::string_view key, std::optional<T>& out,
                  Matches matches, Get get) {
  out.reset();
  auto value = unarchiver.decodeValue(key);
  // decodeValue returning nothing is taken as a missing key.
  if (!value) return true;
  // Calls the member functions through their pointers, e.g. &V::isInteger and then &V::integer for
  // an int64.
  if (!(*value.*matches)()) return refuse(unarchiver, key);
  out = (*value.*get)();
  return true;
}

bool decodeInt64(platform::archive::Unarchiver& unarchiver, std::string_view key, std::optional<std::int64_t>& out) {
  using V = platform::plist::Value;
  return decodeScalar(unarchiver, key, out, &V::isInteger, &V::integer);
}

bool decodeDouble(platform::archive::Unarchiver& unarchiver, std::string_view key, std::optional<double>& out) {
  using V = platform::plist::Value;
  return decodeScalar(unarchiver, key, out, &V::isReal, &V::real);
}

bool decodeBool(platform::archive::Unarchiver& unarchiver, std::string_view key, std::optional<bool>& out) {
  using V = platform::plist::Value;
  return decodeScalar(unarchiver, key, out, &V::isBoolean, &V::boolean);
}

bool decodeStrings(platform::archive::Unarchiver& unarchiver, std::string_view key, std::optional<std::vector<std::string>>& out) {
  out.reset();
  auto value = unarchiver.decodeValue(key);
  if (!value) return true;
  if (!value->isArray()) return refuse(unarchiver, key);
  std::vector<std::string> texts;
  texts.reserve(value->array().size());
  for (const auto& item : value->array()) {
    // One non-string item refuses the whole array; the partial list is dropped and the output
    // stays empty.
    if (!item.isString()) return refuse(unarchiver, key);
    texts.push_back(item.string());
  }
  out = std::move(texts);
  return true;
}

bool decodeStringMap(platform::archive::Unarchiver& unarchiver, std::string_view key, std::optional<std::map<std::string, std::string>>& out) {
  out.reset();
  auto value = unarchiver.decodeValue(key);
  if (!value) return true;
  if (!value->isDict()) return refuse(unarchiver, key);
  std::map<std::string, std::string> map;
  // The same rule holds for a dictionary: every entry must be a string, or the whole map is
  // refused.
  for (const auto& [name, item] : value->dict()) {
    if (!item.isString()) return refuse(unarchiver, key);
    map[name] = item.string();
  }
  out = std::move(map);
  return true;
}

}  // namespace tlm::coding
