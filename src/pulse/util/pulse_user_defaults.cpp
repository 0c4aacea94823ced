/*
 * Reads and writes the telemetry's settings in the standard user defaults, always under "Pulse" +
 * key. It also keeps one lazily created shared instance and moves values from old keys once per
 * service. migrateKeys checks the service's marker first, moves values by exact key or by prefix,
 * and then sets the marker. Old and new keys in a migration are used as given, without the "Pulse"
 * prefix.
 */
#include "pulse/util/pulse_user_defaults.h"

#include <mutex>

#include <fmt/format.h>

#include "platform/user_defaults.h"
#include "pulse/util/logger.h"

namespace tlm {

namespace {

std::mutex sharedLock;
// resetSharedInstance clears this, so the next shared() builds a new instance; callers still
// holding the old pointer keep it alive.
std::shared_ptr<PulseUserDefaults> sharedInstance;  // guarded by sharedLock

std::string migrationMarkerKey(std::string_view service) {
  return fmt::format("310{}UserDefaultsMigratedKey", service);
}

// Moves one value when the old key holds one; the new key is written as given.
void swapKeys(platform::UserDefaults& defaults, const std::string& oldKey, const std::string& newKey) {
  const auto value = defaults.object(oldKey);
  if (!value) return;
  defaults.set(newKey, *value);
  defaults.remove(oldKey);
  TLM_LOG_VERBOSE(kPulseLogTag, fmt::format("Migrating key {} -> {}", oldKey, newKey));
}

}  // namespace

std::shared_ptr<PulseUserDefaults> PulseUserDefaults::shared() {
  std::lock_guard guard(sharedLock);
  if (!sharedInstance) sharedInstance = std::make_shared<PulseUserDefaults>();
  return sharedInstance;
}

void PulseUserDefaults::resetSharedInstance() {
  std::lock_guard guard(sharedLock);
  sharedInstance.reset();
}

std::string PulseUserDefaults::getPulseKeyFrom(std::string_view key) {
  // substr clamps to the key's length, so a key shorter than the prefix is compared without
  // throwing.
  if (key.substr(0, kKeyPrefix.size()) == kKeyPrefix) {
    TLM_LOG_DEBUG(kPulseLogTag, "Please do not prepend the key with 'Pulse'. It's done automatically.");
  }
  return std::string(kKeyPrefix) + std::string(key);
}

std::optional<platform::plist::Value> PulseUserDefaults::objectForKey(std::string_view key) const {
  return platform::UserDefaults::standard().object(getPulseKeyFrom(key));
}

bool PulseUserDefaults::boolForKey(std::string_view key, bool absent) const {
  const auto value = objectForKey(key);
  if (!value) return absent;
  // A stored integer 2 reads as true and a real 0.0 reads as false. A string or any other type
  // gives `absent`.
  if (value->isBoolean()) return value->boolean();
  if (value->isInteger()) return value->integer() != 0;
  if (value->isReal()) return value->real() != 0.0;
  return absent;
}

void PulseUserDefaults::setObject(platform::plist::Value value, std::string_view key) {
  platform::UserDefaults::standard().set(getPulseKeyFrom(key), std::move(value));
}

void PulseUserDefaults::removeObject(std::string_view key) {
  platform::UserDefaults::standard().remove(getPulseKeyFrom(key));
}

void PulseUserDefaults::migrateKeys(const UserDefaultsMigrationMap& migrations, std::string_view service) {
  const std::string marker = migrationMarkerKey(service);
  // The marker is read through objectForKey, so it is stored as "Pulse" followed by the marker
  // name.
  if (objectForKey(marker)) return;
  TLM_LOG_VERBOSE(kPulseLogTag, "Migrating the old NSDefaults keys to new ones.");
  platform::UserDefaults& defaults = platform::UserDefaults::standard();
  for (const UserDefaultsMigration& migration : migrations) {
    if (const auto* oldKey = std::get_if<std::string>(&migration.oldKey)) {
      swapKeys(defaults, *oldKey, migration.newKey);
      continue;
    }
    const std::string& prefix = std::get<UserDefaultsPrefixKey>(migration.oldKey).keyPrefix;
    // Every key starts with the empty prefix, so an empty prefix would match every key.
    if (prefix.empty()) continue;  // would move every key of the application
    for (const std::string& key : defaults.allKeys()) {
      if (key.size() < prefix.size() || key.compare(0, prefix.size(), prefix) != 0) continue;
      // The prefix is replaced and the rest of the key is kept. For example, prefix "Old" and
      // newKey "PulseNew" move "OldTimer" to "PulseNewTimer".
      swapKeys(defaults, key, migration.newKey + key.substr(prefix.size()));
    }
  }
  // Set even when no old key held a value, so later calls for this service return at once.
  setObject(true, marker);
}

}  // namespace tlm
