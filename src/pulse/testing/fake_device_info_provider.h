#pragma once
// A device information provider whose every value a test sets. Values are read by the tracker
// under its lock; tests change them only between tracker calls on the test's thread.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pulse/context/device_info_provider.h"

namespace tlm::testing {

class FakeDeviceInfoProvider : public DeviceInfoProvider {
 public:
  // Empty by default, so the provider reports no carrier at all; a test sets a map to report
  // several.
  std::optional<std::map<std::string, Carrier>> carriers;
  // Empty by default, like `carriers`.
  std::optional<Carrier> singleCarrier;
  std::optional<std::string> machineValue = "x86_64";
  std::optional<std::string> oem = "Framework";
  std::string system = "Debian GNU/Linux";
  std::string version = "12";
  std::optional<std::string> build = "6.1.0-18-amd64";
  std::vector<std::string> languages = {"en_US.UTF-8"};
  std::string current = "en_US.UTF-8";
  // One hour ahead of UTC.
  long offsetSeconds = 3600;
  std::optional<platform::ScreenSize> screen = platform::ScreenSize{1920, 1080};
  // Only these two keys answer infoString; a test adds or erases keys here.
  std::map<std::string, std::string> info = {{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "140"}};
  std::optional<std::string> identifier = "com.example.velto";

  std::optional<std::map<std::string, Carrier>> serviceSubscriberCellularProviders() const override { return carriers; }
  std::optional<Carrier> subscriberCellularProvider() const override { return singleCarrier; }
  std::optional<std::string> machine() const override { return machineValue; }
  std::optional<std::string> oemName() const override { return oem; }
  std::string systemName() const override { return system; }
  std::string systemVersion() const override { return version; }
  std::optional<std::string> osBuild() const override { return build; }
  std::vector<std::string> preferredLanguages() const override { return languages; }
  std::string currentLocale() const override { return current; }
  long timeZoneOffsetSeconds() const override { return offsetSeconds; }
  std::optional<platform::ScreenSize> screenSize() const override { return screen; }
  // A key missing from `info` gives no value rather than an empty string.
  std::optional<std::string> infoString(const std::string& key) const override {
    const auto it = info.find(key);
    if (it == info.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> bundleIdentifier() const override { return identifier; }
};

}  // namespace tlm::testing
