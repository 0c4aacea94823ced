/*
 * Implements the thread-safe typed property bag. Each setter checks its key (and, for strings,
 * dates and doubles, its value), logs an ERROR and returns on refusal, and otherwise replaces the
 * entry under the bag's mutex. Readers take a locked snapshot of the sorted map. Merging and
 * comparison work from such snapshots, so two bags' locks are never held at once, even when a bag
 * is merged into itself. Archive encoding writes the properties in key order, and decoding
 * rebuilds the map by each property's name.
 */
#include "pulse_analytics/event_properties.h"

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "pulse/util/logger.h"
#include "pulse_analytics/analytics_log_tag.h"

namespace tlm {

namespace {

constexpr const char* kPropertiesKey = "properties";

// Builds a fresh property whose name is the key. It is stored as const, so a setter replaces the
// whole entry rather than editing one in place.
template <typename Kind, typename Value>
std::shared_ptr<const TypedProperty> makeProperty(const std::string& key, Value value) {
  auto property = std::make_shared<Kind>();
  property->name = key;
  property->value = std::move(value);
  return property;
}

}  // namespace

// No lock is taken because the object is still being constructed. Empty values are kept and
// nothing is validated.
EventProperties::EventProperties(const Properties& strings) {
  for (const auto& [key, value] : strings) properties_.emplace(key, makeProperty<StringTypedProperty>(key, value));
}

bool EventProperties::validateKey(const std::optional<std::string>& key) {
  if (key) return true;
  TLM_LOG_ERROR(kAnalyticsLogTag, "Key cannot be null. Property will not be added.");
  return false;
}

bool EventProperties::validateValue(const std::optional<std::string>& value) {
  if (value) return true;
  TLM_LOG_ERROR(kAnalyticsLogTag, "Value cannot be null. Property will not be added.");
  return false;
}

bool EventProperties::validateValue(const std::optional<platform::WallTime>& value) {
  if (value) return true;
  TLM_LOG_ERROR(kAnalyticsLogTag, "Value cannot be null. Property will not be added.");
  return false;
}

// `insert_or_assign` replaces both the kind and the value of an existing key.
void EventProperties::store(std::shared_ptr<const TypedProperty> property, const std::string& key) {
  std::lock_guard lock(lock_);
  properties_.insert_or_assign(key, std::move(property));
}

EventProperties& EventProperties::setString(std::optional<std::string> value, std::optional<std::string> key) {
  // The `&&` checks the key first, so an absent key alone logs the only ERROR even when the value
  // is absent too.
  if (validateKey(key) && validateValue(value)) store(makeProperty<StringTypedProperty>(*key, std::move(value)), *key);
  return *this;
}

EventProperties& EventProperties::setDouble(double value, std::optional<std::string> key) {
  if (!validateKey(key)) return *this;
  // Runs after the key check, so the message can quote `*key`.
  if (!std::isfinite(value)) {
    TLM_LOG_ERROR(kAnalyticsLogTag,
                  fmt::format("Double value for property '{}' must be finite (cannot be INFINITY or NAN).", *key));
    return *this;
  }
  store(makeProperty<DoubleTypedProperty>(*key, value), *key);
  return *this;
}

EventProperties& EventProperties::setInt64(std::int64_t value, std::optional<std::string> key) {
  if (validateKey(key)) store(makeProperty<LongTypedProperty>(*key, value), *key);
  return *this;
}

EventProperties& EventProperties::setBool(bool value, std::optional<std::string> key) {
  if (validateKey(key)) store(makeProperty<BooleanTypedProperty>(*key, value), *key);
  return *this;
}

EventProperties& EventProperties::setDate(std::optional<platform::WallTime> value, std::optional<std::string> key) {
  if (validateKey(key) && validateValue(value)) store(makeProperty<DateTimeTypedProperty>(*key, value), *key);
  return *this;
}

void EventProperties::setTypedProperty(std::shared_ptr<const TypedProperty> property) {
  if (!property || !property->name) return;
  // The key is copied before `property` is moved, because the name cannot be read after the move.
  const std::string key = *property->name;
  store(std::move(property), key);
}

bool EventProperties::removeProperty(const std::string& key) {
  std::lock_guard lock(lock_);
  return properties_.erase(key) > 0;
}

EventProperties::Map EventProperties::properties() const {
  std::lock_guard lock(lock_);
  // Returns a copy of the map. The properties are shared, not cloned.
  return properties_;
}

Json EventProperties::serializeToArray() const {
  Json array = Json::array();
  std::lock_guard lock(lock_);
  // The lock is held while each property serializes, so the array matches one consistent state of
  // the map.
  for (const auto& entry : properties_) array.push_back(entry.second->serializeToDictionary());
  return array;
}

bool EventProperties::isEmpty() const {
  std::lock_guard lock(lock_);
  return properties_.empty();
}

std::size_t EventProperties::size() const {
  std::lock_guard lock(lock_);
  return properties_.size();
}

void EventProperties::mergeEventProperties(const EventProperties& other) {
  // The snapshot is taken and `other`'s lock released before this bag locks. For a self-merge this
  // avoids locking the same non-recursive mutex twice.
  const Map copied = other.properties();
  std::lock_guard lock(lock_);
  for (const auto& [key, property] : copied) properties_.insert_or_assign(key, property);
}

bool EventProperties::isEqual(const Object& other) const {
  const auto* bag = dynamic_cast<const EventProperties*>(&other);
  if (!bag) return false;
  if (bag == this) return true;
  const Map mine = properties();
  const Map theirs = bag->properties();
  if (mine.size() != theirs.size()) return false;
  // Both maps are sorted and the sizes match, so walking them in step pairs equal positions.
  // Insertion order does not matter.
  for (auto a = mine.begin(), b = theirs.begin(); a != mine.end(); ++a, ++b) {
    if (a->first != b->first || !equalObjects(a->second, b->second)) return false;
  }
  return true;
}

void EventProperties::encode(platform::archive::Archiver& archiver) const {
  // The pointers are copied under the lock, and encoding runs after it is released.
  std::vector<std::shared_ptr<const TypedProperty>> members;
  {
    std::lock_guard lock(lock_);
    members.reserve(properties_.size());
    for (const auto& entry : properties_) members.push_back(entry.second);
  }
  archiver.encodeObjects(kPropertiesKey, members);
}

bool EventProperties::decode(platform::archive::Unarchiver& unarchiver) {
  // A missing key leaves the current entries unchanged and counts as success.
  if (!unarchiver.containsValue(kPropertiesKey)) return true;
  auto members = unarchiver.decodeObjects<TypedProperty>(kPropertiesKey);
  if (!members) {
    unarchiver.fail("\"properties\" does not hold typed properties");
    return false;
  }
  Map decoded;
  // When two members share a name, the later one wins. The map is swapped in only after every
  // member checks out, so a failed decode leaves the bag as it was.
  for (auto& member : *members) {
    if (!member->name) {
      unarchiver.fail("a typed property has no name");
      return false;
    }
    const std::string key = *member->name;
    decoded.insert_or_assign(key, std::move(member));
  }
  std::lock_guard lock(lock_);
  properties_ = std::move(decoded);
  return true;
}

}  // namespace tlm
