// Keyed archiving of telemetry models, with the legacy class names older archives carry.
#include <fmt/format.h>

#include "pulse/util/logger.h"
#include "pulse/util/utility.h"

namespace tlm {

// A null object gives none and logs nothing; an archive that fails gives none and an ERROR line
// with the platform's description.
std::optional<platform::Data> Utility::archiveKeyedData(const std::shared_ptr<const platform::archive::Archivable>& object) {
  if (!object) return std::nullopt;
  platform::Error error;
  auto bytes = platform::archive::archive(*object, &error);
  if (!bytes) {
    TLM_LOG_ERROR(kPulseLogTag, fmt::format("Archiving NSData failed with error: {}", error.description));
    return std::nullopt;
  }
  return bytes;
}

// The span overload does the work; the optional overload forwards to it.
std::shared_ptr<platform::archive::Archivable> Utility::unarchiveKeyedData(std::span<const std::uint8_t> bytes) {
  platform::Error error;
  auto object = platform::archive::unarchive(bytes, &error);
  if (!object) {
    TLM_LOG_ERROR(kPulseLogTag, fmt::format("Unarchiving NSData failed with error: {}", error.description));
    return nullptr;
  }
  return object;
}

std::shared_ptr<platform::archive::Archivable> Utility::unarchiveKeyedData(const std::optional<platform::Data>& bytes) {
  // Absent bytes give null silently, but an empty span still goes through unarchive and fails with
  // an ERROR line.
  if (!bytes) return nullptr;
  return unarchiveKeyedData(std::span<const std::uint8_t>(*bytes));
}

void Utility::addMigrationClasses(const std::vector<std::pair<std::string, std::string>>& legacyToCurrent) {
  // The mapping is added to the shared registry, so it applies to every later unarchive in the
  // process.
  platform::archive::Registry::shared().addMigrationClasses(legacyToCurrent);
}

}  // namespace tlm
