/*
 * Implements JSON output, validity, equality and keyed archiving for the analytics logs. Each
 * override calls its base first and then adds its own fields: name for named logs, plus the id and
 * the typed property bag for events. Registration maps each class name to a factory that builds a
 * fresh object and decodes into it, returning null if decoding fails. Events are built with the
 * Restoring constructor, so a restored event has an empty type-id mapping. The legacy table pairs
 * older archived class names with current ones for migration.
 */
#include "pulse_analytics/analytics_logs.h"

#include <mutex>

#include "pulse/model/device.h"
#include "pulse/model/model_coding.h"

namespace tlm {

namespace {

// The same key text is used for the JSON output and the archive, so a field has one name in both
// forms.
constexpr const char* kNameKey = "name";
constexpr const char* kIdKey = "id";
constexpr const char* kTypedPropertiesKey = "typedProperties";

}  // namespace

// ---- LogWithNameAndProperties

Json LogWithNameAndProperties::serializeToDictionary() const {
  Json dict = LogWithProperties::serializeToDictionary();
  // An absent name writes no key at all, never a null value.
  if (name) dict[kNameKey] = *name;
  return dict;
}

bool LogWithNameAndProperties::isValid() const {
  // The base checks run first and the method returns at the first failure. An event lacking both
  // name and id therefore logs only "name".
  if (!LogWithProperties::isValid()) return false;
  if (!name) {
    logFieldNotValid(className(), "name");
    return false;
  }
  return true;
}

bool LogWithNameAndProperties::isEqual(const Object& other) const {
  const auto* log = dynamic_cast<const LogWithNameAndProperties*>(&other);
  // The cast fails for logs of other classes, so those compare unequal before any field is read.
  // Subclasses pass this cast, which is why PageLog and EventLog add their own type check.
  return log && LogWithProperties::isEqual(other) && name == log->name;
}

void LogWithNameAndProperties::encode(platform::archive::Archiver& archiver) const {
  LogWithProperties::encode(archiver);
  coding::encodeString(archiver, kNameKey, name);
}

bool LogWithNameAndProperties::decode(platform::archive::Unarchiver& unarchiver) {
  return LogWithProperties::decode(unarchiver) && coding::decodeString(unarchiver, kNameKey, name);
}

// ---- EventLog

EventLog::EventLog() : metadataTypeIdMapping{{"long", 4}, {"double", 6}, {"dateTime", 9}} { type = kType; }

Json EventLog::serializeToDictionary() const {
  Json dict = LogWithNameAndProperties::serializeToDictionary();
  if (eventId) dict[kIdKey] = *eventId;
  if (typedProperties) dict[kTypedPropertiesKey] = typedProperties->serializeToArray();
  return dict;
}

bool EventLog::isValid() const {
  if (!LogWithNameAndProperties::isValid()) return false;
  if (!eventId) {
    logFieldNotValid(className(), "eventId");
    return false;
  }
  return true;
}

bool EventLog::isEqual(const Object& other) const {
  const auto* log = dynamic_cast<const EventLog*>(&other);
  return log && LogWithNameAndProperties::isEqual(other) && eventId == log->eventId;
}

void EventLog::encode(platform::archive::Archiver& archiver) const {
  LogWithNameAndProperties::encode(archiver);
  coding::encodeString(archiver, kIdKey, eventId);
  archiver.encodeObject(kTypedPropertiesKey, typedProperties);
}

bool EventLog::decode(platform::archive::Unarchiver& unarchiver) {
  // Short-circuits: if the base or the id fails to decode, the bag is never read.
  if (!LogWithNameAndProperties::decode(unarchiver) || !coding::decodeString(unarchiver, kIdKey, eventId)) return false;
  // Reset first so that, when the archive has no bag, the object is left with a null bag instead
  // of keeping an old one.
  typedProperties = nullptr;
  // A missing key is valid and means the event has no typed properties.
  if (!unarchiver.containsValue(kTypedPropertiesKey)) return true;
  typedProperties = unarchiver.decodeObject<EventProperties>(kTypedPropertiesKey);
  // A present key whose object does not come back as EventProperties fails the unarchiver, so this
  // decode and the registered factory both yield null.
  if (!typedProperties) {
    unarchiver.fail("\"typedProperties\" does not hold the expected class");
    return false;
  }
  return true;
}

// ---- PageLog and StartSessionLog

bool PageLog::isEqual(const Object& other) const {
  // The own cast is needed because the base cast would also accept an EventLog, which shares the
  // named-log base.
  return dynamic_cast<const PageLog*>(&other) && LogWithNameAndProperties::isEqual(other);
}

bool StartSessionLog::isEqual(const Object& other) const {
  // A plain AbstractLog fails this cast, so it never equals a start-session log even with
  // identical base fields.
  return dynamic_cast<const StartSessionLog*>(&other) && AbstractLog::isEqual(other);
}

// ---- Registration

namespace {

// The constructor arguments are captured by value in the factory and copied into every object it
// builds.
template <typename T, typename... Args>
void registerClass(Args... args) {
  platform::archive::Registry::shared().registerClass(
      T::kClassName, [=](platform::archive::Unarchiver& unarchiver) -> std::shared_ptr<platform::archive::Archivable> {
        auto object = std::make_shared<T>(args...);
        // A failed decode discards the object, so callers never receive a partly filled log.
        if (!object->decode(unarchiver)) return nullptr;
        return object;
      });
}

}  // namespace

void registerAnalyticsClasses() {
  // call_once makes repeated or concurrent calls register each class only once.
  static std::once_flag once;
  std::call_once(once, [] {
    registerClass<LogWithNameAndProperties>();
    registerClass<EventLog>(EventLog::Restoring{});
    registerClass<PageLog>();
    registerClass<StartSessionLog>();
    registerClass<EventProperties>();
  });
}

const std::vector<std::pair<std::string, std::string>>& analyticsLegacyClassNames() {
  // Pairs are (older name, current name). Entries without a kClassName use a literal current name.
  static const std::vector<std::pair<std::string, std::string>> names = {
      {"TLSessionHistoryInfo", "TLMSessionHistoryInfo"},
      {"TLAbstractLog", "TLMAbstractLog"},
      {"TLEventLog", EventLog::kClassName},
      {"TLPageLog", PageLog::kClassName},
      {"TLEventProperties", EventProperties::kClassName},
      {"TLLogWithNameAndProperties", LogWithNameAndProperties::kClassName},
      {"TLBooleanTypedProperty", BooleanTypedProperty::kClassName},
      {"TLDateTimeTypedProperty", DateTimeTypedProperty::kClassName},
      {"TLDoubleTypedProperty", DoubleTypedProperty::kClassName},
      {"TLLongTypedProperty", LongTypedProperty::kClassName},
      {"TLStringTypedProperty", StringTypedProperty::kClassName},
      {"TLTypedProperty", "TLMTypedProperty"},
      {"TLStartSessionLog", StartSessionLog::kClassName},
  };
  return names;
}

}  // namespace tlm
