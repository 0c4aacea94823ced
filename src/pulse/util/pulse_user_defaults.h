#pragma once
// The telemetry's settings in the standard user defaults, under keys that all begin with "Pulse"
// so they never collide with the application's own keys. Safe from any thread (the standard user
// defaults are); it adds no lock of its own.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/plist_value.h"

namespace tlm {

// In a migration map: every old key that begins with `keyPrefix`.
struct UserDefaultsPrefixKey {
  std::string keyPrefix;
  bool operator==(const UserDefaultsPrefixKey&) const = default;
};

// One move of a migration: the new stored key (complete, prefix included) and the old key or the
// prefix of old keys it replaces.
struct UserDefaultsMigration {
  std::string newKey;
  std::variant<std::string, UserDefaultsPrefixKey> oldKey;
};

// Migrations run in the order given.
using UserDefaultsMigrationMap = std::vector<UserDefaultsMigration>;

class PulseUserDefaults {
 public:
  static constexpr std::string_view kKeyPrefix = "Pulse";

  static std::shared_ptr<PulseUserDefaults> shared();
  static void resetSharedInstance();

  // The value of "Pulse" + key, or none.
  std::optional<platform::plist::Value> objectForKey(std::string_view key) const;
  // The value of "Pulse" + key as a flag: a boolean or a number as such; `absent` when there is
  // none or it is of another type.
  bool boolForKey(std::string_view key, bool absent) const;
  void setObject(platform::plist::Value value, std::string_view key);
  void removeObject(std::string_view key);

  // Moves the values of old keys to their new keys once per service: afterwards the marker
  // "Pulse310<service>UserDefaultsMigratedKey" is set and later calls change nothing.
  void migrateKeys(const UserDefaultsMigrationMap& migrations, std::string_view service);

  // "Pulse" followed by the key. A key that already begins with "Pulse" is still prefixed (the
  // entry point's "PulseIsEnabled" is stored as "PulsePulseIsEnabled"); it logs a DEBUG line.
  static std::string getPulseKeyFrom(std::string_view key);
};

}  // namespace tlm
