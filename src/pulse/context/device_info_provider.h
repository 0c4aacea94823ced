#pragma once
// The machine values a device snapshot is built from, behind one interface so tests can supply
// every value (carriers included). The Linux provider reads the machine through platform::Device
// and the main bundle. Called by the device tracker under its lock, from any thread; providers
// must not call back into the tracker.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/device.h"

namespace tlm {

// A mobile network the device is subscribed to.
struct Carrier {
  std::optional<std::string> carrierName;
  std::optional<std::string> isoCountryCode;
};

class DeviceInfoProvider {
 public:
  virtual ~DeviceInfoProvider() = default;

  // Carriers by subscription (none or empty without telephony), and the single one of older
  // systems.
  virtual std::optional<std::map<std::string, Carrier>> serviceSubscriberCellularProviders() const { return std::nullopt; }
  virtual std::optional<Carrier> subscriberCellularProvider() const { return std::nullopt; }

  // Each none (or empty) when it cannot be read.
  virtual std::optional<std::string> machine() const = 0;
  virtual std::optional<std::string> oemName() const = 0;
  virtual std::string systemName() const = 0;
  virtual std::string systemVersion() const = 0;
  virtual std::optional<std::string> osBuild() const = 0;
  // Locale items in the environment's form, "ll[_CC][.codeset][@modifier]"; the first
  // preferred language first. The current locale is empty when none is set.
  virtual std::vector<std::string> preferredLanguages() const = 0;
  virtual std::string currentLocale() const = 0;
  // Seconds east of UTC now.
  virtual long timeZoneOffsetSeconds() const = 0;
  virtual std::optional<platform::ScreenSize> screenSize() const = 0;
  // The main bundle's Info entry `key` when it is a string, and its identifier.
  virtual std::optional<std::string> infoString(const std::string& key) const = 0;
  virtual std::optional<std::string> bundleIdentifier() const = 0;
};

// This machine, read once through platform::Device (the screen size, the time-zone offset and the
// bundle are asked for at every snapshot).
std::shared_ptr<const DeviceInfoProvider> linuxDeviceInfoProvider();
// As above, from other sources (tests).
std::shared_ptr<const DeviceInfoProvider> linuxDeviceInfoProvider(const platform::DeviceSources& sources);

}  // namespace tlm
