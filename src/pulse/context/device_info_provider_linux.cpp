/*
 * Adapts a platform::Device description of the running Linux machine to the DeviceInfoProvider
 * interface that the device tracker reads. Text fields that may be empty are turned into absent
 * values, so the tracker's own Unknown fallbacks apply. The time-zone offset and screen size come
 * from static platform::Device calls, and the app fields come from the main bundle rather than
 * from the held device. Two factories build the provider, one from the current machine and one
 * from given sources.
 */
#include "platform/bundle.h"
#include "pulse/context/device_info_provider.h"

namespace tlm {

namespace {

// Maps an empty string to none. For example, an empty OS build reaches the tracker as absent and
// is recorded as Unknown.
std::optional<std::string> nonEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

class LinuxDeviceInfoProvider final : public DeviceInfoProvider {
 public:
  explicit LinuxDeviceInfoProvider(std::shared_ptr<const platform::Device> device) : device_(std::move(device)) {}

  // No telephony on this platform: the carrier methods keep their empty defaults.
  std::optional<std::string> machine() const override { return nonEmpty(device_->model()); }
  std::optional<std::string> oemName() const override { return nonEmpty(device_->oemName()); }
  std::string systemName() const override { return device_->osName(); }
  std::string systemVersion() const override { return device_->osVersion(); }
  std::optional<std::string> osBuild() const override { return nonEmpty(device_->osBuild()); }
  std::vector<std::string> preferredLanguages() const override { return device_->preferredLanguages(); }
  std::string currentLocale() const override { return device_->currentLocale(); }
  // Static: the offset follows the process's current time-zone setting, not the held device, so a
  // change to TZ shows up in the next snapshot.
  long timeZoneOffsetSeconds() const override { return platform::Device::timeZoneOffsetSeconds(); }
  std::optional<platform::ScreenSize> screenSize() const override { return platform::Device::screenSize(); }
  std::optional<std::string> infoString(const std::string& key) const override {
    // The app's info strings are read from the main bundle on each call.
    return platform::Bundle::main()->infoString(key);
  }
  std::optional<std::string> bundleIdentifier() const override {
    return nonEmpty(platform::Bundle::main()->identifier());
  }

 private:
  std::shared_ptr<const platform::Device> device_;
};

}  // namespace

std::shared_ptr<const DeviceInfoProvider> linuxDeviceInfoProvider() {
  return std::make_shared<LinuxDeviceInfoProvider>(platform::Device::current());
}

// Builds from explicit sources (environment lookup, file paths, uname values), which lets tests
// fake a machine.
std::shared_ptr<const DeviceInfoProvider> linuxDeviceInfoProvider(const platform::DeviceSources& sources) {
  return std::make_shared<LinuxDeviceInfoProvider>(platform::Device::read(sources));
}

}  // namespace tlm
