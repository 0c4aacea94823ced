#pragma once
// The logs of the usage-analytics service: named logs with string properties, usage events with
// a typed property bag, page views and the start-session marker. Plain values filled on one
// thread before they are handed to a channel unit; none of them lock (the bag locks itself).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "pulse/model/abstract_log.h"
#include "pulse_analytics/event_properties.h"

namespace tlm {

class LogWithNameAndProperties : public LogWithProperties {
 public:
  std::optional<std::string> name;

  static constexpr const char* kClassName = "TLMLogWithNameAndProperties";
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isValid() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

class EventLog : public LogWithNameAndProperties {
 public:
  static constexpr const char* kType = "event";
  static constexpr const char* kClassName = "TLMEventLog";

  // Type "event" and the type-id mapping of the Common Schema conversion.
  EventLog();
  // For the archive's factory: type "event" and no mapping (a restored log has none).
  struct Restoring {};
  explicit EventLog(Restoring) { type = kType; }

  // A UUID text.
  std::optional<std::string> eventId;
  // Null when the event has no typed properties.
  std::shared_ptr<EventProperties> typedProperties;
  // Typed-property type name -> Common Schema type id; string and boolean have none. Never
  // serialized or archived.
  std::map<std::string, std::int64_t> metadataTypeIdMapping;

  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isValid() const override;

  // ---- Common Schema form (event_log_common_schema.cpp), for events sent through a target.
  // The base conversion, then the event name, the typed properties as the nested property tree in
  // `data` and the parallel type-id tree in the metadata extension, then the tag. Cleans the
  // reserved names "baseType" and "baseData" in the event's own bag (under the bag's lock).
  std::shared_ptr<CommonSchemaLog> toCommonSchemaLogForTargetToken(const std::string& token, Flags flags) const override;
  void setPropertiesAndMetadataForCSLog(CommonSchemaLog& csLog) const;
  // Places the property at its dotted name in both trees; a refused property leaves no metadata.
  void addTypedProperty(const TypedProperty& property, Json& metadata, Json& properties) const;
  // Stores the value under `key` when `tree` exists and has nothing there; else a WARNING and false.
  static bool addTypedProperty(const TypedProperty& property, Json* tree, const std::string& key);

  // Compares the id beyond the base; the typed properties take no part.
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

class PageLog : public LogWithNameAndProperties {
 public:
  static constexpr const char* kType = "page";
  static constexpr const char* kClassName = "TLMPageLog";
  PageLog() { type = kType; }

  std::string className() const override { return kClassName; }
  bool isEqual(const Object& other) const override;
};

// Marks the beginning of a session; never stamped with a session id by the session tracker.
class StartSessionLog : public AbstractLog, public NoAutoAssignSessionIdLog {
 public:
  static constexpr const char* kType = "startSession";
  static constexpr const char* kClassName = "TLMStartSessionLog";
  StartSessionLog() { type = kType; }

  std::string className() const override { return kClassName; }
  bool isEqual(const Object& other) const override;
};

// Registers the analytics classes with the archive registry under their current names. Safe to
// call any number of times from any thread.
void registerAnalyticsClasses();

// The names older builds archived the analytics and model classes under, with their current
// names (for Utility::addMigrationClasses).
const std::vector<std::pair<std::string, std::string>>& analyticsLegacyClassNames();

}  // namespace tlm
