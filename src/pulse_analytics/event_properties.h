#pragma once
// The typed property bag of a usage event: one typed property (string, double, long, boolean or
// date-time) per key.
//
// The bag keeps its entries in a std::map, so it enumerates in key order. That order decides
// which properties survive when validation keeps only the first 20, which of two keys that become
// equal after a length cut wins (the later one, the greater key), the order of the JSON array,
// and which of "a" and "a.b" the Common Schema conversion places first.
//
// Thread-safe: one mutex per bag guards every access. Keys and values have no length limit here;
// the service applies its limits when the event is tracked.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keyed_archive.h"
#include "platform/wall_time.h"
#include "pulse/model/object.h"
#include "pulse/model/typed_property.h"
#include "pulse/util/utility.h"

namespace tlm {

class EventProperties : public virtual Object, public platform::archive::Archivable {
 public:
  using Map = std::map<std::string, std::shared_ptr<const TypedProperty>>;

  static constexpr const char* kClassName = "TLMEventProperties";

  EventProperties() = default;
  // One string property per entry (name the key, value the value); no validation.
  explicit EventProperties(const Properties& strings);
  EventProperties(const EventProperties&) = delete;
  EventProperties& operator=(const EventProperties&) = delete;

  // Each setter stores a property of its kind under `key`, replacing what was there, and returns
  // the bag for chaining. An absent key, an absent string or date value, or a double that is not
  // finite is refused with an ERROR line and leaves the bag unchanged. An empty string is a value.
  EventProperties& setString(std::optional<std::string> value, std::optional<std::string> key);
  EventProperties& setDouble(double value, std::optional<std::string> key);
  EventProperties& setInt64(std::int64_t value, std::optional<std::string> key);
  EventProperties& setBool(bool value, std::optional<std::string> key);
  EventProperties& setDate(std::optional<platform::WallTime> value, std::optional<std::string> key);

  // True when present; otherwise an ERROR line and false.
  static bool validateKey(const std::optional<std::string>& key);
  static bool validateValue(const std::optional<std::string>& value);
  static bool validateValue(const std::optional<platform::WallTime>& value);

  // Stores `property` under its own name (nothing when it or its name is absent).
  void setTypedProperty(std::shared_ptr<const TypedProperty> property);
  // Removes the entry of `key`; whether there was one.
  bool removeProperty(const std::string& key);
  // A snapshot of the entries.
  Map properties() const;
  // Runs `change` on the entries under the bag's lock.
  template <typename Change>
  void update(Change change) {
    std::lock_guard lock(lock_);
    change(properties_);
  }

  // The typed properties' JSON objects, in key order.
  Json serializeToArray() const;
  bool isEmpty() const;
  std::size_t size() const;
  // Copies every entry of `other` into this bag; `other` wins on an equal key. The two bags'
  // locks are never held together.
  void mergeEventProperties(const EventProperties& other);
  // Another bag with the same keys, each typed property equal.
  bool isEqual(const Object& other) const override;

  std::string className() const override { return kClassName; }
  // The typed properties, in key order, as the objects under "properties".
  void encode(platform::archive::Archiver& archiver) const override;
  // Rebuilds the map by each property's name; false (refused) when a member is not a typed
  // property or has no name.
  bool decode(platform::archive::Unarchiver& unarchiver);

 private:
  void store(std::shared_ptr<const TypedProperty> property, const std::string& key);

  mutable std::mutex lock_;
  Map properties_;
};

}  // namespace tlm
