#pragma once
// The rules that make analytics logs acceptable to the ingestion: name length, the number of
// typed properties, key and value lengths. Stateless class operations, any thread.
//
// Lengths count UTF-16 units. A cut keeps the longest prefix within the limit that ends on a
// character boundary, so it never leaves half of a surrogate pair behind.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pulse/model/typed_property.h"
#include "pulse/util/utility.h"
#include "pulse_analytics/analytics_logs.h"
#include "pulse_analytics/event_properties.h"

namespace tlm {

class AnalyticsValidation {
 public:
  static constexpr std::size_t kMaxNameLength = 256;
  static constexpr std::size_t kMaxTypedProperties = 20;
  static constexpr std::size_t kMaxTypedPropertyKeyLength = 125;
  static constexpr std::size_t kMaxStringTypedPropertyValueLength = 125;

  // Replaces the log's name with validateEventName of it and its properties with their
  // validation (absent properties become an empty map). False, changing nothing, when the name is
  // refused.
  static bool validateLog(LogWithNameAndProperties& log);
  // The name to use (cut to 256 with a WARNING), or none with an ERROR when absent or empty.
  static std::optional<std::string> validateEventName(const std::optional<std::string>& name, std::string_view logType);
  // Utility::validateProperties of the map (an empty map for none).
  static Properties validateProperties(const std::optional<Properties>& properties, std::string_view logName,
                                       std::string_view logType);
  // A new bag: at most 20 validated typed properties, in the given bag's key order, each stored
  // under its validated name (a later one replaces an earlier one of the same name).
  static std::shared_ptr<EventProperties> validatePulseEventProperties(const EventProperties& properties);
  // A copy with a validated name (and string value); none for a kind other than the five.
  static std::shared_ptr<TypedProperty> validatePulseTypedProperty(const TypedProperty& property);
  static std::string validatePulsePropertyName(const std::string& key);
  static std::string validatePulseStringTypedPropertyValue(const std::string& value);
};

}  // namespace tlm
