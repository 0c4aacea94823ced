#pragma once
// The process-wide builder of device snapshots. It reads the machine once per snapshot, keeps the
// snapshot until something that feeds it changes, and records each new one with its creation
// time in a short persisted history, so a crash processed at the next launch gets the device as
// it was at the crash. Every member may be called from any thread (the channel queue, the crash
// service, the entry point): the tracker's recursive lock guards the snapshot and the history,
// and the machine is read under it.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wall_time.h"
#include "pulse/context/device_info_provider.h"
#include "pulse/context/history_info.h"
#include "pulse/model/device.h"

namespace tlm {

// The parts of one locale item.
struct LocaleParts {
  std::string language;
  std::string script;   // empty when none
  std::string country;  // empty when none
  bool operator==(const LocaleParts&) const = default;
};

class DeviceTracker {
 public:
  static constexpr std::string_view kPastDevicesKey = "PastDevices";
  // The history holds at most this many snapshots.
  static constexpr std::size_t kMaxDevicesInHistory = 5;
  static constexpr std::string_view kUnknown = "Unknown";
  // The locale when no preferred language can be read.
  static constexpr std::string_view kFallbackLocale = "en";

  // Loads the stored history and records the first snapshot of this launch; a null provider
  // reads this machine. Use sharedInstance() outside tests.
  explicit DeviceTracker(std::shared_ptr<const DeviceInfoProvider> provider);
  DeviceTracker(const DeviceTracker&) = delete;
  DeviceTracker& operator=(const DeviceTracker&) = delete;

  // The shared tracker, reading the provider installed by setSharedProviderForTesting or, by
  // default, this machine.
  static std::shared_ptr<DeviceTracker> sharedInstance();
  // Forgets the shared tracker, the wrapper description, the country code and the current flag.
  static void resetSharedInstance();
  static void setSharedProviderForTesting(std::shared_ptr<const DeviceInfoProvider> provider);
  // The next device() call builds and records a new snapshot.
  static void refreshDeviceNextTime();

  // The current snapshot; a new one is built (and recorded) only after a change. Cheap: a lock
  // and a pointer copy when nothing changed.
  std::shared_ptr<const Device> device();
  // A newly built snapshot; the history is not touched.
  std::shared_ptr<Device> updatedDevice();
  // The snapshot current at `timestamp`: the newest entry not later than it, the oldest entry
  // when every entry is later, and device() for no time or an empty history.
  std::shared_ptr<const Device> deviceForTimestamp(std::optional<platform::WallTime> timestamp);
  // Keeps only the newest entry, and stores.
  void clearDevices();

  // Copied into every later snapshot; replaces the newest history entry by one that carries it.
  void setWrapperSdk(std::shared_ptr<const WrapperSdk> wrapperSdk);
  std::shared_ptr<const WrapperSdk> wrapperSdk() const;
  // The carrier country of later snapshots when no carrier gives one.
  void setCountryCode(std::optional<std::string> countryCode);
  std::optional<std::string> countryCode() const;

  // A copy of the history, oldest first.
  std::vector<std::shared_ptr<DeviceHistoryInfo>> deviceHistory() const;

  // ---- Field sources.
  std::string deviceModel() const;
  std::string osName() const;
  std::string osVersion() const;
  std::string osBuild() const;
  // "ll[-Script]_CC" of the first preferred language, with the current locale's country when
  // that language has none; "ll" when no country is known; "en" when nothing can be read.
  std::string locale() const;
  // Minutes east of UTC, truncated toward zero.
  std::int64_t timeZoneOffset() const;
  // "<height>x<width>" in pixels; none without a screen.
  std::optional<std::string> screenSize() const;
  std::optional<std::string> appVersion() const;
  std::optional<std::string> appBuild() const;
  std::optional<std::string> appNamespace() const;

  static std::optional<std::string> carrierName(const std::optional<Carrier>& carrier);
  // The carrier's country, else the registered country code.
  static std::optional<std::string> carrierCountry(const std::optional<Carrier>& carrier);
  // Not empty and not "carrier" in any case.
  static bool isValidCarrierName(const std::optional<std::string>& name);
  // The carrier of the map's first key; none for an absent or empty map.
  static std::optional<Carrier> firstCarrier(const std::optional<std::map<std::string, Carrier>>& carriers);

  // ---- Locale text, from items such as "sr_RS.UTF-8@latin" or "zh-Hans-CN". Only ASCII letters
  // (language, script, country) and digits (a region such as 419) are taken; anything else, and
  // "C" or "POSIX", gives none.
  static std::optional<LocaleParts> parseLocaleItem(std::string_view item);
  static std::string localeText(const std::vector<std::string>& preferredLanguages, std::string_view currentLocale);

 private:
  void refreshWrapperSdk(Device& device) const;
  void insertIntoHistory(std::shared_ptr<DeviceHistoryInfo> entry);  // under lock_
  void storeHistory();                                               // under lock_

  const std::shared_ptr<const DeviceInfoProvider> provider_;
  mutable std::recursive_mutex lock_;
  std::shared_ptr<const Device> device_;                          // guarded by lock_
  std::vector<std::shared_ptr<DeviceHistoryInfo>> deviceHistory_;  // guarded by lock_
};

}  // namespace tlm
