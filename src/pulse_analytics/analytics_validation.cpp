/*
 * Checks analytics logs and typed-property bags before they are sent. An absent or empty event
 * name refuses the log with an ERROR. Names, property keys and string values that are too long are
 * measured in UTF-16 units and cut with a WARNING. validateLog validates the name first and then
 * the properties. validatePulseEventProperties rebuilds a bag from fresh copies, passing each
 * entry through validatePulseTypedProperty, which uses the key and string-value helpers.
 */
#include "pulse_analytics/analytics_validation.h"

#include <fmt/format.h>

#include "pulse/util/logger.h"
#include "pulse/util/text.h"
#include "pulse_analytics/analytics_log_tag.h"

namespace tlm {

namespace {

// Builds a new property of the same kind that carries only the given name and the source's value,
// so the caller's bag is never changed.
template <typename Kind>
std::shared_ptr<Kind> copyOf(const Kind& property, std::string name) {
  auto copy = std::make_shared<Kind>();
  copy->name = std::move(name);
  copy->value = property.value;
  return copy;
}

}  // namespace

// The name is validated first, so a refused name returns false before the log is touched. The
// accepted name, possibly cut, is then used in the property messages.
bool AnalyticsValidation::validateLog(LogWithNameAndProperties& log) {
  // An absent log type becomes an empty string and is used only in the messages.
  const std::string type = log.type.value_or("");
  auto name = validateEventName(log.name, type);
  if (!name) return false;
  log.name = *name;
  log.properties = validateProperties(log.properties, *name, type);
  return true;
}

std::optional<std::string> AnalyticsValidation::validateEventName(const std::optional<std::string>& name,
                                                                  std::string_view logType) {
  if (!name || name->empty()) {
    TLM_LOG_ERROR(kAnalyticsLogTag, fmt::format("{} name cannot be null or empty", logType));
    return std::nullopt;
  }
  // For example, a 300-unit name gives a WARNING and its first 256 units, or one fewer when the
  // cut would split a surrogate pair.
  if (utf16Length(*name) > kMaxNameLength) {
    TLM_LOG_WARNING(kAnalyticsLogTag, fmt::format("{} '{}' : name length cannot be longer than {} characters. "
                                                  "Name will be truncated.",
                                                  logType, *name, kMaxNameLength));
    return truncateUtf16(*name, kMaxNameLength);
  }
  return name;
}

Properties AnalyticsValidation::validateProperties(const std::optional<Properties>& properties, std::string_view logName,
                                                   std::string_view logType) {
  if (!properties) return {};
  return Utility::validateProperties(*properties, logName, logType);
}

std::shared_ptr<EventProperties> AnalyticsValidation::validatePulseEventProperties(const EventProperties& properties) {
  auto valid = std::make_shared<EventProperties>();
  for (const auto& [key, property] : properties.properties()) {
    // The check runs before each entry, so reaching 20 kept entries stops the loop with one
    // WARNING. Entries dropped as an unknown kind don't count. Entries that collapse to the same
    // name replace each other, so more than 20 source entries may be read.
    if (valid->size() >= kMaxTypedProperties) {
      TLM_LOG_WARNING(kAnalyticsLogTag, fmt::format("Typed properties cannot contain more than {} items. "
                                                    "Skipping other properties.",
                                                    kMaxTypedProperties));
      break;
    }
    if (auto validProperty = validatePulseTypedProperty(*property)) valid->setTypedProperty(std::move(validProperty));
  }
  return valid;
}

std::shared_ptr<TypedProperty> AnalyticsValidation::validatePulseTypedProperty(const TypedProperty& property) {
  std::string name = validatePulsePropertyName(property.name.value_or(""));
  // Only strings have their value cut as well; an absent string value is copied as absent.
  if (const auto* text = dynamic_cast<const StringTypedProperty*>(&property)) {
    auto copy = copyOf(*text, std::move(name));
    if (copy->value) copy->value = validatePulseStringTypedPropertyValue(*copy->value);
    return copy;
  }
  if (const auto* flag = dynamic_cast<const BooleanTypedProperty*>(&property)) return copyOf(*flag, std::move(name));
  if (const auto* number = dynamic_cast<const LongTypedProperty*>(&property)) return copyOf(*number, std::move(name));
  if (const auto* real = dynamic_cast<const DoubleTypedProperty*>(&property)) return copyOf(*real, std::move(name));
  if (const auto* date = dynamic_cast<const DateTimeTypedProperty*>(&property)) return copyOf(*date, std::move(name));
  // An unknown kind gives null, and validatePulseEventProperties then skips it.
  return nullptr;
}

std::string AnalyticsValidation::validatePulsePropertyName(const std::string& key) {
  // An absent name has already become "", which passes unchanged here.
  if (utf16Length(key) <= kMaxTypedPropertyKeyLength) return key;
  TLM_LOG_WARNING(kAnalyticsLogTag, fmt::format("Typed property key '{}' cannot be longer than {} characters. "
                                                "Property key will be truncated.",
                                                key, kMaxTypedPropertyKeyLength));
  return truncateUtf16(key, kMaxTypedPropertyKeyLength);
}

std::string AnalyticsValidation::validatePulseStringTypedPropertyValue(const std::string& value) {
  if (utf16Length(value) <= kMaxStringTypedPropertyValueLength) return value;
  TLM_LOG_WARNING(kAnalyticsLogTag, fmt::format("Typed property value length cannot exceed {} characters. "
                                                "Property value will be truncated.",
                                                kMaxStringTypedPropertyValueLength));
  return truncateUtf16(value, kMaxStringTypedPropertyValueLength);
}

}  // namespace tlm
