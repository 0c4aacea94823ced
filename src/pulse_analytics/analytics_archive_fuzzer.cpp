// Feeds outside bytes to the keyed-archive reader with the model and analytics classes
// registered: the log store reads archived analytics logs back from files on disk.
#include <cstddef>
#include <cstdint>
#include <span>

#include "pulse/model/object.h"
#include "pulse/util/logger.h"
#include "pulse/util/utility.h"
#include "pulse_analytics/analytics_logs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    tlm::registerModelClasses();
    tlm::registerAnalyticsClasses();
    tlm::Utility::addMigrationClasses(tlm::analyticsLegacyClassNames());
    return true;
  }();
  (void)ready;
  auto object = tlm::Utility::unarchiveKeyedData(std::span<const std::uint8_t>(data, size));
  if (auto log = std::dynamic_pointer_cast<tlm::AbstractLog>(object)) {
    (void)log->serializeLogWithPrettyPrinting(false);
    (void)log->isValid();
  } else if (auto bag = std::dynamic_pointer_cast<tlm::EventProperties>(object)) {
    (void)bag->serializeToArray();
  }
  return 0;
}
