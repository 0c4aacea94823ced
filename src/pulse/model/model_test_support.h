/*
 * Builders for the model tests: dates with whole microseconds, a device with only its required
 * fields or with the optional ones too, a wrapper that archives an object under another class
 * name, and a filler for the common log fields.
 */
#pragma once
// Builders shared by the model tests.
#include <chrono>
#include <memory>

#include "pulse/model/abstract_log.h"
#include "pulse/model/device.h"

namespace tlm::testing {

// A date with whole microseconds: the precision the archive keeps.
inline platform::WallTime dateAt(std::int64_t micros) {
  return platform::WallTime(std::chrono::microseconds(micros));
}

// Sets enough fields for isValid to pass; the JSON of this device has exactly eight keys.
inline std::shared_ptr<Device> requiredDevice() {
  auto device = std::make_shared<Device>();
  device->sdkName = "pulse.ios";
  device->sdkVersion = "4.4.3";
  device->osName = "Linux";
  device->osVersion = "6.1";
  device->locale = "en_US";
  device->timeZoneOffset = 60;
  device->appVersion = "1.2";
  device->appBuild = "42";
  return device;
}

// Starts from the required device and sets the optional fields as well, so equality, round-trip
// and JSON tests see them.
inline std::shared_ptr<Device> fullDevice() {
  auto device = requiredDevice();
  device->wrapperSdkVersion = "1.0";
  device->wrapperSdkName = "wrapper.sdk";
  device->wrapperRuntimeVersion = "2.0";
  device->liveUpdateReleaseLabel = "v3";
  device->liveUpdateDeploymentKey = "key";
  device->liveUpdatePackageHash = "hash";
  device->model = "x86_64";
  device->oemName = "Velto";
  device->osBuild = "build/7";
  device->osApiLevel = 33;
  device->screenSize = "1920x1080";
  device->carrierName = "Carrier";
  device->carrierCountry = "us";
  device->appNamespace = "com.velto.editor";
  return device;
}

// Writes another object's fields under a chosen class name, as an older build would have.
class Renamed : public platform::archive::Archivable {
 public:
  Renamed(std::string name, std::shared_ptr<const platform::archive::Archivable> inner)
      : name_(std::move(name)), inner_(std::move(inner)) {}
  std::string className() const override { return name_; }
  // Only the class name differs from the inner object; the fields are written by the inner
  // object's own encode.
  void encode(platform::archive::Archiver& archiver) const override { inner_->encode(archiver); }

 private:
  std::string name_;
  std::shared_ptr<const platform::archive::Archivable> inner_;
};

inline void fillLog(AbstractLog& log) {
  // A type already set by the caller is kept, while the timestamp and the device are always
  // overwritten.
  if (!log.type) log.type = "test";
  log.timestamp = dateAt(1'700'000'000'123'456);
  log.device = requiredDevice();
}

}  // namespace tlm::testing
