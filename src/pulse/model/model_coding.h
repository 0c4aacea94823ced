#pragma once
// Typed reads of archive fields for the model classes. A key that is present but holds a value of
// another type refuses the whole object (the archive is damaged or forged); a missing key reads as
// absent. Runs on the decoding thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyed_archive.h"
#include "platform/wall_time.h"

namespace tlm::coding {

void encodeString(platform::archive::Archiver& archiver, std::string_view key, const std::optional<std::string>& value);
void encodeDate(platform::archive::Archiver& archiver, std::string_view key, const std::optional<platform::WallTime>& value);
void encodeInt64(platform::archive::Archiver& archiver, std::string_view key, const std::optional<std::int64_t>& value);
void encodeStrings(platform::archive::Archiver& archiver, std::string_view key, const std::optional<std::vector<std::string>>& value);
void encodeStringMap(platform::archive::Archiver& archiver, std::string_view key, const std::optional<std::map<std::string, std::string>>& value);

// Each returns false (after refusing the object) when the key holds a value of another type.
bool decodeString(platform::archive::Unarchiver& unarchiver, std::string_view key, std::optional<std::string>& out);
bool decodeDate(platform::archive::Unarchiver& unarchiver, std::string_view key, std::optional<platform::WallTime>& out);
bool decodeInt64(platform::archive::Unarchiver& unarchiver, std::string_view key, std::optional<std::int64_t>& out);
bool decodeDouble(platform::archive::Unarchiver& unarchiver, std::string_view key, std::optional<double>& out);
bool decodeBool(platform::archive::Unarchiver& unarchiver, std::string_view key, std::optional<bool>& out);
bool decodeStrings(platform::archive::Unarchiver& unarchiver, std::string_view key, std::optional<std::vector<std::string>>& out);
bool decodeStringMap(platform::archive::Unarchiver& unarchiver, std::string_view key, std::optional<std::map<std::string, std::string>>& out);

// The object under `key` when it is a T; false (refused) when the key holds anything else.
template <typename T>
bool decodeObject(platform::archive::Unarchiver& unarchiver, std::string_view key, std::shared_ptr<const T>& out) {
  out = nullptr;
  if (!unarchiver.containsValue(key)) return true;
  auto object = unarchiver.template decodeObject<T>(key);
  if (!object) {
    unarchiver.fail("\"" + std::string(key) + "\" does not hold the expected class");
    return false;
  }
  out = std::move(object);
  return true;
}

}  // namespace tlm::coding
