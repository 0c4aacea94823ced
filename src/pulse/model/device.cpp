/*
 * Serialization, validity, equality and keyed archiving for WrapperSdk and for Device, which
 * extends it. Two field walkers list each class's fields in one fixed order, and JSON output,
 * encode and decode all go through them; isEqual lists the same fields by hand. Each Device method
 * first runs the WrapperSdk version and then walks the device fields, so a Device dictionary or
 * archive also carries the wrapper fields. Absent optionals are left out of the JSON. Decoding
 * stops reading after the first field that fails and returns false.
 */
#include "pulse/model/device.h"

#include <fmt/format.h>

#include "pulse/model/model_coding.h"
#include "pulse/util/logger.h"

namespace tlm {

namespace {

// The fields of each class in declaration order, so JSON, archive and equality walk them alike.
template <typename W, typename F>
void forEachWrapperString(W& sdk, F&& f) {
  // W may be const or not, so one list serves serialization and encoding (read-only values) as
  // well as decoding (values written in place).
  f("wrapperSdkVersion", sdk.wrapperSdkVersion);
  f("wrapperSdkName", sdk.wrapperSdkName);
  f("wrapperRuntimeVersion", sdk.wrapperRuntimeVersion);
  f("liveUpdateReleaseLabel", sdk.liveUpdateReleaseLabel);
  f("liveUpdateDeploymentKey", sdk.liveUpdateDeploymentKey);
  f("liveUpdatePackageHash", sdk.liveUpdatePackageHash);
}

// Two callbacks, because text and integer fields have different types; osApiLevel and
// timeZoneOffset go to the number callback.
template <typename D, typename S, typename N>
void forEachDeviceField(D& device, S&& text, N&& number) {
  text("sdkName", device.sdkName);
  text("sdkVersion", device.sdkVersion);
  text("model", device.model);
  text("oemName", device.oemName);
  text("osName", device.osName);
  text("osVersion", device.osVersion);
  text("osBuild", device.osBuild);
  number("osApiLevel", device.osApiLevel);
  text("locale", device.locale);
  number("timeZoneOffset", device.timeZoneOffset);
  text("screenSize", device.screenSize);
  text("appVersion", device.appVersion);
  text("carrierName", device.carrierName);
  text("carrierCountry", device.carrierCountry);
  text("appBuild", device.appBuild);
  text("appNamespace", device.appNamespace);
}

}  // namespace

// Logged at VERBOSE under the pulse tag, for example: TLMDevice: "locale" is not valid.
void logFieldNotValid(const std::string& className, const char* field) {
  TLM_LOG_VERBOSE(kPulseLogTag, fmt::format("{}: \"{}\" is not valid.", className, field));
}

WrapperSdk::WrapperSdk(std::optional<std::string> wrapperSdkVersion_, std::optional<std::string> wrapperSdkName_,
                       std::optional<std::string> wrapperRuntimeVersion_, std::optional<std::string> liveUpdateReleaseLabel_,
                       std::optional<std::string> liveUpdateDeploymentKey_, std::optional<std::string> liveUpdatePackageHash_)
    : wrapperSdkVersion(std::move(wrapperSdkVersion_)),
      wrapperSdkName(std::move(wrapperSdkName_)),
      wrapperRuntimeVersion(std::move(wrapperRuntimeVersion_)),
      liveUpdateReleaseLabel(std::move(liveUpdateReleaseLabel_)),
      liveUpdateDeploymentKey(std::move(liveUpdateDeploymentKey_)),
      liveUpdatePackageHash(std::move(liveUpdatePackageHash_)) {}

// Only set fields become keys; with none set, the result is an empty object.
Json WrapperSdk::serializeToDictionary() const {
  Json dict = Json::object();
  forEachWrapperString(*this, [&](const char* key, const std::optional<std::string>& value) {
    if (value) dict[key] = *value;
  });
  return dict;
}

// A Device also passes this cast, so only the six wrapper fields are compared here. Any other
// object type compares unequal.
bool WrapperSdk::isEqual(const Object& other) const {
  const auto* sdk = dynamic_cast<const WrapperSdk*>(&other);
  if (!sdk) return false;
  return wrapperSdkVersion == sdk->wrapperSdkVersion && wrapperSdkName == sdk->wrapperSdkName &&
         wrapperRuntimeVersion == sdk->wrapperRuntimeVersion && liveUpdateReleaseLabel == sdk->liveUpdateReleaseLabel &&
         liveUpdateDeploymentKey == sdk->liveUpdateDeploymentKey && liveUpdatePackageHash == sdk->liveUpdatePackageHash;
}

void WrapperSdk::encode(platform::archive::Archiver& archiver) const {
  forEachWrapperString(*this, [&](const char* key, const std::optional<std::string>& value) {
    coding::encodeString(archiver, key, value);
  });
}

// After the first failed field, ok stays false and the remaining fields are not read.
bool WrapperSdk::decode(platform::archive::Unarchiver& unarchiver) {
  bool ok = true;
  forEachWrapperString(*this, [&](const char* key, std::optional<std::string>& value) {
    if (ok) ok = coding::decodeString(unarchiver, key, value);
  });
  return ok;
}

// Device keys are added to the wrapper's object, so both sets of fields end up side by side in one
// flat object.
Json Device::serializeToDictionary() const {
  Json dict = WrapperSdk::serializeToDictionary();
  forEachDeviceField(
      *this, [&](const char* key, const std::optional<std::string>& value) { if (value) dict[key] = *value; },
      [&](const char* key, const std::optional<std::int64_t>& value) { if (value) dict[key] = *value; });
  return dict;
}

bool Device::isValid() const {
  if (!WrapperSdk::isValid()) return false;
  // Only these eight fields are required; model, carrier and the other fields may be absent. The
  // first one missing, in this order, is the one logged: a device lacking both osName and locale
  // reports osName.
  const std::pair<const char*, bool> required[] = {
      {"sdkName", sdkName.has_value()},       {"sdkVersion", sdkVersion.has_value()},
      {"osName", osName.has_value()},         {"osVersion", osVersion.has_value()},
      {"locale", locale.has_value()},         {"timeZoneOffset", timeZoneOffset.has_value()},
      {"appVersion", appVersion.has_value()}, {"appBuild", appBuild.has_value()},
  };
  for (const auto& [field, present] : required) {
    if (!present) {
      logFieldNotValid(className(), field);
      return false;
    }
  }
  return true;
}

bool Device::isEqual(const Object& other) const {
  const auto* device = dynamic_cast<const Device*>(&other);
  // Wrapper fields are compared first. Then every device field must match, and an absent value
  // differs from any present one, even an empty string.
  if (!device || !WrapperSdk::isEqual(other)) return false;
  return sdkName == device->sdkName && sdkVersion == device->sdkVersion && model == device->model &&
         oemName == device->oemName && osName == device->osName && osVersion == device->osVersion &&
         osBuild == device->osBuild && osApiLevel == device->osApiLevel && locale == device->locale &&
         timeZoneOffset == device->timeZoneOffset && screenSize == device->screenSize &&
         appVersion == device->appVersion && carrierName == device->carrierName &&
         carrierCountry == device->carrierCountry && appBuild == device->appBuild && appNamespace == device->appNamespace;
}

void Device::encode(platform::archive::Archiver& archiver) const {
  WrapperSdk::encode(archiver);
  forEachDeviceField(
      *this, [&](const char* key, const std::optional<std::string>& value) { coding::encodeString(archiver, key, value); },
      [&](const char* key, const std::optional<std::int64_t>& value) { coding::encodeInt64(archiver, key, value); });
}

bool Device::decode(platform::archive::Unarchiver& unarchiver) {
  // If a wrapper field fails to decode, none of the device fields is read.
  bool ok = WrapperSdk::decode(unarchiver);
  forEachDeviceField(
      *this, [&](const char* key, std::optional<std::string>& value) { if (ok) ok = coding::decodeString(unarchiver, key, value); },
      [&](const char* key, std::optional<std::int64_t>& value) { if (ok) ok = coding::decodeInt64(unarchiver, key, value); });
  return ok;
}

// Compact JSON text, with the same keys and order as serializeToDictionary.
std::string Device::description() const { return dumpJson(serializeToDictionary()); }

}  // namespace tlm
