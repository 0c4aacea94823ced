// The Common Schema form of an event log: the typed properties as a nested property tree, with a
// parallel tree of type ids in the metadata extension.
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "pulse/model/common_schema_log.h"
#include "pulse/util/logger.h"
#include "pulse_analytics/analytics_log_tag.h"
#include "pulse_analytics/analytics_logs.h"

namespace tlm {

namespace {

// Reserved top-level names. "baseType" must be a string value, and "baseData" may only appear as
// the parent of dotted keys.
constexpr std::string_view kBaseType = "baseType";
constexpr std::string_view kBaseData = "baseData";
// Key under which each metadata level holds its per-field map. For example, "a.b" as a long gives
// {"f":{"a":{"f":{"b":…}}}}.
constexpr const char* kMetadataFieldsKey = "f";

// `key` is `name` followed by a dot and more ("baseData.kind").
bool isUnder(const std::string& key, std::string_view name) {
  // The dot must follow the prefix directly, so "baseDataX" and "baseData" itself are not under
  // "baseData".
  return key.size() > name.size() && key.compare(0, name.size(), name) == 0 && key[name.size()] == '.';
}

// Splits at every dot and keeps empty parts: "x..y" gives ["x","","y"]. A name without dots,
// including "", gives one part, so the result is never empty and `parts.back()` always exists.
std::vector<std::string> segments(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = name.find('.', start);
    parts.push_back(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

// Keeps "baseType" only as a string with "baseData." keys beside it, and "baseData." keys only
// with such a "baseType".
void cleanReservedNames(EventProperties::Map& map) {
  // Cleaning follows two paths. With a string "baseType", the baseData keys stay and baseType
  // itself is dropped only when none exist. Otherwise every "baseData." key is removed with one
  // warning, and a non-string "baseType" is erased too. The keys "baseType.x" and a bare
  // "baseData" are left for the caller.
  bool hasBaseData = false;
  for (const auto& entry : map) hasBaseData = hasBaseData || isUnder(entry.first, kBaseData);
  const auto baseType = map.find(std::string(kBaseType));
  if (baseType != map.end() && dynamic_cast<const StringTypedProperty*>(baseType->second.get())) {
    if (!hasBaseData) {
      TLM_LOG_WARNING(kAnalyticsLogTag, "baseType was set but baseData is missing.");
      map.erase(baseType);
    }
    return;
  }
  bool removed = false;
  for (auto it = map.begin(); it != map.end();) {
    if (isUnder(it->first, kBaseData)) {
      it = map.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  if (removed) TLM_LOG_WARNING(kAnalyticsLogTag, "baseData was set but baseType is missing or invalid.");
  map.erase(std::string(kBaseType));
}

}  // namespace

std::shared_ptr<CommonSchemaLog> EventLog::toCommonSchemaLogForTargetToken(const std::string& token, Flags flags) const {
  auto csLog = LogWithNameAndProperties::toCommonSchemaLogForTargetToken(token, flags);
  // A null result from the base conversion is passed on unchanged.
  if (!csLog) return csLog;
  csLog->name = name;
  setPropertiesAndMetadataForCSLog(*csLog);
  csLog->tag = tag;
  return csLog;
}

// Without a typed bag nothing is set, so `data` and the metadata stay as the base conversion left
// them.
void EventLog::setPropertiesAndMetadataForCSLog(CommonSchemaLog& csLog) const {
  if (!typedProperties) return;
  Json properties = Json::object();
  Json metadata = Json::object();
  EventProperties::Map entries;
  // Cleaning runs on the event's own bag under its lock, so reserved-name removals persist in the
  // event. The copy lets placement run without holding the lock.
  typedProperties->update([&entries](EventProperties::Map& map) {
    cleanReservedNames(map);
    entries = map;
  });
  // Entries arrive in key order, so "a" is placed before "a.b", and whichever reaches a key first
  // keeps it.
  for (const auto& [key, property] : entries) {
    if (isUnder(key, kBaseType)) {
      TLM_LOG_WARNING(kAnalyticsLogTag, "baseType must not be an object.");
      continue;
    }
    if (key == kBaseData) {
      TLM_LOG_WARNING(kAnalyticsLogTag, "baseData must be an object.");
      continue;
    }
    addTypedProperty(*property, metadata, properties);
  }
  // `data` is created only when at least one property was placed.
  if (!properties.empty()) {
    csLog.data = std::make_shared<CSData>();
    csLog.data->setProperties(std::move(properties));
  }
  if (!metadata.empty()) {
    // Any extensions object from the base conversion is reused, but its metadata extension is
    // replaced.
    if (!csLog.ext) csLog.ext = std::make_shared<CSExtensions>();
    csLog.ext->metadataExt = std::make_shared<MetadataExtension>();
    csLog.ext->metadataExt->setMetadata(std::move(metadata));
  }
}

// Walks the dotted name down the property tree and, when the type has an id in
// metadataTypeIdMapping, down a parallel chain of "f" maps. Types without an id get no metadata.
void EventLog::addTypedProperty(const TypedProperty& property, Json& metadata, Json& properties) const {
  std::optional<std::int64_t> typeId;
  if (property.type) {
    if (const auto found = metadataTypeIdMapping.find(*property.type); found != metadataTypeIdMapping.end()) {
      typeId = found->second;
    }
  }
  const auto parts = segments(property.name.value_or(""));
  Json* tree = &properties;
  Json* level = &metadata;
  Json* madeFieldsAt = nullptr;  // the outermost level where this call made an "f" map
  // Every segment but the last becomes a nested object. The walk reuses existing objects and stops
  // with a null tree when a non-object value already holds a segment, as with "a":"x" before
  // "a.b".
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string& segment = parts[i];
    const auto found = tree->find(segment);
    if (found == tree->end()) {
      tree = &((*tree)[segment] = Json::object());
    } else if (found->is_object()) {
      tree = &*found;
    } else {
      tree = nullptr;
      break;
    }
    if (typeId) {
      if (!level->contains(kMetadataFieldsKey)) {
        (*level)[kMetadataFieldsKey] = Json::object();
        if (!madeFieldsAt) madeFieldsAt = level;
      }
      Json& fields = (*level)[kMetadataFieldsKey];
      // Ensures an object for this segment in the level's "f" map, replacing any non-object there.
      if (!fields.contains(segment) || !fields[segment].is_object()) fields[segment] = Json::object();
      level = &fields[segment];
    }
  }
  const bool placed = addTypedProperty(property, tree, parts.back());
  // The id is recorded only for a placed leaf. On failure, the outermost "f" map this call made is
  // erased, so a refused property leaves no empty metadata behind.
  if (typeId && placed) {
    if (!level->contains(kMetadataFieldsKey)) (*level)[kMetadataFieldsKey] = Json::object();
    (*level)[kMetadataFieldsKey][parts.back()] = *typeId;
  } else if (madeFieldsAt) {
    madeFieldsAt->erase(kMetadataFieldsKey);
  }
}

// Converts by the dynamic kind. A string or date with no value, or an unknown kind, yields no
// value. Placement needs a tree, a value and a free key; any failure logs the same warning with
// the leaf key.
bool EventLog::addTypedProperty(const TypedProperty& property, Json* tree, const std::string& key) {
  std::optional<Json> value;
  if (const auto* text = dynamic_cast<const StringTypedProperty*>(&property)) {
    if (text->value) value = *text->value;
  } else if (const auto* flag = dynamic_cast<const BooleanTypedProperty*>(&property)) {
    value = flag->value;
  } else if (const auto* number = dynamic_cast<const LongTypedProperty*>(&property)) {
    value = number->value;
  } else if (const auto* real = dynamic_cast<const DoubleTypedProperty*>(&property)) {
    value = real->value;
  } else if (const auto* date = dynamic_cast<const DateTimeTypedProperty*>(&property)) {
    // Dates become ISO 8601 strings; a test expects millisecond precision with a trailing "Z".
    if (date->value) value = Utility::dateToISO8601(*date->value);
  }
  if (tree && value && !tree->contains(key)) {
    (*tree)[key] = std::move(*value);
    return true;
  }
  TLM_LOG_WARNING(kAnalyticsLogTag, fmt::format("Property key '{}' already has a value, choosing one.", key));
  return false;
}

}  // namespace tlm
