#pragma once
// Archive and JSON helpers shared by the crash models.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyed_archive.h"
#include "pulse/util/json.h"

namespace tlm::coding {

// Writes nothing for an absent list.
template <typename T>
void encodeObjectList(platform::archive::Archiver& archiver, std::string_view key,
                      const std::optional<std::vector<std::shared_ptr<const T>>>& list) {
  if (list) archiver.encodeObjects(key, *list);
}

// An absent key reads as none; a key holding anything but a list of T refuses the object.
template <typename T>
bool decodeObjectList(platform::archive::Unarchiver& unarchiver, std::string_view key,
                      std::optional<std::vector<std::shared_ptr<const T>>>& out) {
  out.reset();
  if (!unarchiver.containsValue(key)) return true;
  auto objects = unarchiver.template decodeObjects<T>(key);
  if (!objects) {
    unarchiver.fail("\"" + std::string(key) + "\" does not hold a list of the expected class");
    return false;
  }
  out.emplace(objects->begin(), objects->end());
  return true;
}

// The JSON array of each record's own object.
template <typename T>
Json jsonList(const std::vector<std::shared_ptr<const T>>& list) {
  Json array = Json::array();
  for (const auto& item : list) {
    if (item) array.push_back(item->serializeToDictionary());
  }
  return array;
}

}  // namespace tlm::coding
