/*
 * Checks PulseUserDefaults, a shared store that puts "Pulse" in front of every key before it
 * writes to the platform's standard UserDefaults. It also checks migrateKeys, which moves values
 * from old keys to new keys once per service name and then writes a
 * "Pulse310<service>UserDefaultsMigratedKey" marker. The tests read the raw standard defaults to
 * see the key names that were actually stored. They count logged lines through the fixture to tell
 * a migration that ran from one that was skipped. The last test seeds a file-backed store,
 * installs it as the standard one, migrates twice, and reopens the file to see what was kept.
 */
#include "pulse/util/pulse_user_defaults.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/user_defaults.h"
#include "pulse/testing/pulse_fixture.h"

namespace tlm {
namespace {

using platform::UserDefaults;
using platform::plist::Value;
using testing::PulseFixture;

// Logged once each time a migration really runs, so a count of 1 after two calls shows the second
// call was skipped.
constexpr char kMigratingLine[] = "Migrating the old NSDefaults keys to new ones.";

class PulseUserDefaultsTest : public PulseFixture {
 protected:
  // The raw store, where keys show up with their prefix, e.g. "InstallId" is stored as
  // "PulseInstallId".
  UserDefaults& defaults() { return UserDefaults::standard(); }
};

TEST_F(PulseUserDefaultsTest, PrefixesEveryKey) {
  auto store = PulseUserDefaults::shared();
  // shared() hands back the same instance on every call.
  EXPECT_EQ(store, PulseUserDefaults::shared());
  store->setObject(std::string("id"), "InstallId");
  EXPECT_EQ(defaults().object("PulseInstallId"), std::optional<Value>(std::string("id")));
  EXPECT_EQ(store->objectForKey("InstallId"), std::optional<Value>(std::string("id")));
  // Only the prefixed name is written; the bare key never reaches the raw store.
  EXPECT_FALSE(defaults().object("InstallId"));
  store->removeObject("InstallId");
  EXPECT_FALSE(store->objectForKey("InstallId"));
  // A key that does not already start with "Pulse" raises no debug warning.
  EXPECT_FALSE(logged(LogLevel::Debug, "Please do not prepend the key with 'Pulse'. It's done automatically."));

  // The entry point's own key already starts with the prefix: stored prefixed again, no abort.
  store->setObject(false, "PulseIsEnabled");
  // The prefix is added even when the key already has it, so "PulseIsEnabled" is stored as
  // "PulsePulseIsEnabled", and a debug warning is logged.
  EXPECT_EQ(defaults().object("PulsePulseIsEnabled"), std::optional<Value>(false));
  EXPECT_TRUE(logged(LogLevel::Debug, "Please do not prepend the key with 'Pulse'. It's done automatically."));

  // The value survives a reset of the instance because it lives in the standard defaults, not in
  // the instance.
  PulseUserDefaults::resetSharedInstance();
  EXPECT_EQ(PulseUserDefaults::shared()->objectForKey("PulseIsEnabled"), std::optional<Value>(false));
}

TEST_F(PulseUserDefaultsTest, MigrationRunsOncePerServiceEvenWithNothingToMove) {
  auto store = PulseUserDefaults::shared();
  const UserDefaultsMigrationMap map{{"PulseInstallId", std::string("TLInstallId")}};
  store->migrateKeys(map, "Analytics");
  // The marker is written even though no old key existed to move.
  EXPECT_EQ(defaults().object("Pulse310AnalyticsUserDefaultsMigratedKey"), std::optional<Value>(true));
  EXPECT_FALSE(defaults().object("PulseInstallId"));
  EXPECT_EQ(countLogged(LogLevel::Verbose, kMigratingLine), 1u);

  // An old key appearing later is not moved: the marker says the service is done.
  defaults().set("TLInstallId", std::string("old"));
  // Same service again: the marker is present, so the old value stays where it is and nothing new
  // is logged.
  store->migrateKeys(map, "Analytics");
  EXPECT_EQ(defaults().object("TLInstallId"), std::optional<Value>(std::string("old")));
  EXPECT_FALSE(defaults().object("PulseInstallId"));
  EXPECT_EQ(countLogged(LogLevel::Verbose, kMigratingLine), 1u);

  // Another service has its own marker.
  store->migrateKeys(map, "Crashes");
  // "Crashes" has no marker yet, so this run moves "old" from TLInstallId to PulseInstallId and
  // removes the old key.
  EXPECT_EQ(defaults().object("PulseInstallId"), std::optional<Value>(std::string("old")));
  EXPECT_FALSE(defaults().object("TLInstallId"));
  EXPECT_TRUE(logged(LogLevel::Verbose, "Migrating key TLInstallId -> PulseInstallId"));
}

// A UserDefaultsPrefixKey entry swaps the old prefix for the new key on every key that starts with
// it and keeps the suffix, e.g. "TLChannelStartTimer:Crashes" becomes
// "PulseChannelStartTimer:Crashes".
TEST_F(PulseUserDefaultsTest, PrefixEntryMovesEveryMatchingKeyAndAbsentValuesChangeNothing) {
  defaults().set("TLChannelStartTimer:Analytics", 10.0);
  defaults().set("TLChannelStartTimer:Crashes", 20.0);
  defaults().set("TLChannelStartTimer", 30.0);
  // This key only contains the old prefix and does not start with it, so it is left alone.
  defaults().set("OtherTLChannelStartTimer", 40.0);
  // The new key already holds a value and its old key is absent, so migration leaves "kept" in
  // place.
  defaults().set("PulsePastDevices", std::string("kept"));  // its old key is absent
  PulseUserDefaults::shared()->migrateKeys(
      {{"PulseChannelStartTimer", UserDefaultsPrefixKey{"TLChannelStartTimer"}},
       {"PulsePastDevices", std::string("pastDevicesKey")}},
      "Pulse");
  EXPECT_EQ(defaults().object("PulseChannelStartTimer:Analytics"), std::optional<Value>(10.0));
  EXPECT_EQ(defaults().object("PulseChannelStartTimer:Crashes"), std::optional<Value>(20.0));
  EXPECT_EQ(defaults().object("PulseChannelStartTimer"), std::optional<Value>(30.0));
  EXPECT_EQ(defaults().object("OtherTLChannelStartTimer"), std::optional<Value>(40.0));
  EXPECT_EQ(defaults().object("PulsePastDevices"), std::optional<Value>(std::string("kept")));
  for (const char* old : {"TLChannelStartTimer:Analytics", "TLChannelStartTimer:Crashes", "TLChannelStartTimer"}) {
    EXPECT_FALSE(defaults().object(old)) << old;
  }
}

// Seeds one value per entry-point map entry plus one unrelated key, then checks what the file
// holds after migrating.
TEST_F(PulseUserDefaultsTest, EntryPointMapMovesEachSeededValueOnceInTheFile) {
  const auto file = dataRoot() / "Library" / "Preferences" / "defaults.json";
  {
    auto seeded = UserDefaults::createFileBacked(file);
    seeded->set("TLChannelStartTimer:Analytics", platform::plist::Date{1700000000.5});
    seeded->set("pastDevicesKey", platform::Data{1, 2, 3});
    seeded->set("TLInstallId", std::string("8A0C7A56-6D7B-4E41-9C3C-2E4B0F3F1E10"));
    seeded->set("PulseIsEnabled", false);
    seeded->set("TLEncryptionKeyMetadata", std::string("key/1"));
    seeded->set("SessionIdHistory", platform::Data{4});
    seeded->set("UserIdHistory", platform::Data{5});
    // Not in the map, so it should still be there afterwards under its own name.
    seeded->set("Unrelated", 7);
  }
  UserDefaults::setForTesting(UserDefaults::createFileBacked(file));
  const UserDefaultsMigrationMap entryPointMap{
      {"PulseChannelStartTimer", UserDefaultsPrefixKey{"TLChannelStartTimer"}},
      {"PulsePastDevices", std::string("pastDevicesKey")},
      {"PulseInstallId", std::string("TLInstallId")},
      {"PulsePulseIsEnabled", std::string("PulseIsEnabled")},
      {"PulseEncryptionKeyMetadata", std::string("TLEncryptionKeyMetadata")},
      {"PulseSessionIdHistory", std::string("SessionIdHistory")},
      {"PulseUserIdHistory", std::string("UserIdHistory")},
  };
  PulseUserDefaults::shared()->migrateKeys(entryPointMap, "Pulse");
  // The second call finds the "Pulse" marker and does nothing, which is why the migration line is
  // counted once.
  PulseUserDefaults::shared()->migrateKeys(entryPointMap, "Pulse");

  // A fresh store on the same file shows what was actually persisted, not what one instance holds
  // in memory.
  auto reopened = UserDefaults::createFileBacked(file);
  std::vector<std::string> keys = reopened->allKeys();
  std::sort(keys.begin(), keys.end());
  // No old name remains, every seeded value sits under its new name, and the marker has been added
  // alongside "Unrelated".
  EXPECT_EQ(keys, (std::vector<std::string>{"Pulse310PulseUserDefaultsMigratedKey", "PulseChannelStartTimer:Analytics",
                                            "PulseEncryptionKeyMetadata", "PulseInstallId", "PulsePastDevices",
                                            "PulsePulseIsEnabled", "PulseSessionIdHistory", "PulseUserIdHistory",
                                            "Unrelated"}));
  // The fractional seconds of the date and the raw data bytes come through the move unchanged.
  EXPECT_EQ(reopened->object("PulseChannelStartTimer:Analytics"),
            std::optional<Value>(platform::plist::Date{1700000000.5}));
  EXPECT_EQ(reopened->object("PulsePulseIsEnabled"), std::optional<Value>(false));
  EXPECT_EQ(reopened->object("PulsePastDevices"), std::optional<Value>(platform::Data{1, 2, 3}));
  EXPECT_EQ(countLogged(LogLevel::Verbose, kMigratingLine), 1u);
}

}  // namespace
}  // namespace tlm
