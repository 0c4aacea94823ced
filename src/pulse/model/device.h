#pragma once
// The description of the device and application build a log was produced on, and its base, the
// description of a wrapper SDK layered on the telemetry core. Snapshots are built once and then
// shared read-only among logs (std::shared_ptr<const Device>), so they need no lock.
#include <cstdint>
#include <optional>
#include <string>

#include "pulse/model/object.h"

namespace tlm {

class WrapperSdk : public SerializableObject, public Model {
 public:
  WrapperSdk() = default;
  WrapperSdk(std::optional<std::string> wrapperSdkVersion, std::optional<std::string> wrapperSdkName,
             std::optional<std::string> wrapperRuntimeVersion, std::optional<std::string> liveUpdateReleaseLabel,
             std::optional<std::string> liveUpdateDeploymentKey, std::optional<std::string> liveUpdatePackageHash);

  std::optional<std::string> wrapperSdkVersion;
  std::optional<std::string> wrapperSdkName;
  std::optional<std::string> wrapperRuntimeVersion;
  std::optional<std::string> liveUpdateReleaseLabel;
  std::optional<std::string> liveUpdateDeploymentKey;
  std::optional<std::string> liveUpdatePackageHash;

  static constexpr const char* kClassName = "TLMWrapperSdk";
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isValid() const override { return true; }
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  // Reads the fields back; false when the archive holds a field of the wrong type.
  bool decode(platform::archive::Unarchiver& unarchiver);
};

class Device : public WrapperSdk {
 public:
  std::optional<std::string> sdkName;
  std::optional<std::string> sdkVersion;
  std::optional<std::string> model;
  std::optional<std::string> oemName;
  std::optional<std::string> osName;
  std::optional<std::string> osVersion;
  std::optional<std::string> osBuild;
  std::optional<std::int64_t> osApiLevel;
  std::optional<std::string> locale;
  std::optional<std::int64_t> timeZoneOffset;  // minutes from UTC
  std::optional<std::string> screenSize;
  std::optional<std::string> appVersion;
  std::optional<std::string> carrierName;
  std::optional<std::string> carrierCountry;
  std::optional<std::string> appBuild;
  std::optional<std::string> appNamespace;

  static constexpr const char* kClassName = "TLMDevice";
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  // The eight required fields are tested in a fixed order; the first absent one is named in a
  // VERBOSE line.
  bool isValid() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
  // The compact JSON text of serializeToDictionary().
  std::string description() const;
};

// The VERBOSE line of a model missing a required field: `<class>: "<field>" is not valid.`
void logFieldNotValid(const std::string& className, const char* field);

}  // namespace tlm
