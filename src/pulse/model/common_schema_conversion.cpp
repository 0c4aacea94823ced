// The base Common Schema conversion of every log, and its text helpers.
#include <cstdlib>

#include <fmt/format.h>

#include "platform/bundle.h"
#include "platform/device.h"
#include "pulse/context/device_tracker.h"
#include "pulse/context/user_id_context.h"
#include "pulse/model/common_schema_log.h"

namespace tlm {

namespace {

// Prepended to the device's app namespace to form the app extension's appId; without a namespace,
// appId stays unset.
constexpr const char* kAppIdPrefix = "I:";
// Used only when the bundle names neither localizations nor a development region.
constexpr const char* kDevelopmentLocalization = "en";

// Treats absent and empty text alike, so combineOsVersion and combineSDKLibVer leave out both.
bool hasText(const std::optional<std::string>& text) { return text && !text->empty(); }

// The bundle's localizations ("CFBundleLocalizations", else the development region).
std::vector<std::string> bundleLocalizations() {
  const auto bundle = platform::Bundle::main();
  std::vector<std::string> localizations;
  // Only non-empty string entries of an array value are kept; a value of any other type counts as
  // no list at all.
  if (const auto list = bundle->infoValue("CFBundleLocalizations"); list && list->isArray()) {
    for (const auto& item : list->array()) {
      if (item.isString() && !item.string().empty()) localizations.push_back(item.string());
    }
  }
  // The list never comes back empty, which preferredLocalization relies on when it calls front().
  if (localizations.empty()) {
    localizations.push_back(bundle->infoString("CFBundleDevelopmentRegion").value_or(kDevelopmentLocalization));
  }
  return localizations;
}

// The first of the bundle's localizations that the user's languages ask for, in the order of
// those languages; the first localization when none matches.
std::string preferredLocalization() {
  // Walks the user's languages in order and, for each, the bundle's localizations in order,
  // comparing only the parsed language parts, so items that differ elsewhere can still match;
  // items that fail to parse are skipped.
  const auto localizations = bundleLocalizations();
  for (const auto& item : platform::Device::current()->preferredLanguages()) {
    const auto parts = DeviceTracker::parseLocaleItem(item);
    if (!parts) continue;
    for (const auto& localization : localizations) {
      const auto candidate = DeviceTracker::parseLocaleItem(localization);
      if (candidate && candidate->language == parts->language) return localization;
    }
  }
  // front() always has an element because bundleLocalizations adds a fallback when it finds
  // nothing.
  return localizations.front();
}

// Locale text such as "en_US" becomes "en-US" for the user extension.
std::string withDashes(std::string text) {
  for (char& c : text) {
    if (c == '_') c = '-';
  }
  return text;
}

}  // namespace

// Builds a new log addressed to the one token, copies the timestamp, derives iKey from the token
// and fills the extensions from the device snapshot. It leaves name, data and metadata unset for
// the caller to fill. Each call reads the bundle and the device's language list again through
// preferredLocalization.
std::shared_ptr<CommonSchemaLog> AbstractLog::toCommonSchemaLogForTargetToken(const std::string& token, Flags flags) const {
  auto csLog = std::make_shared<CommonSchemaLog>();
  csLog->setTransmissionTargetTokens(std::make_shared<const TokenSet>(TokenSet{token}));
  csLog->ver = CommonSchemaLog::kVersion;
  csLog->timestamp = timestamp;
  csLog->iKey = Utility::iKeyFromTargetToken(token);
  csLog->flags = static_cast<std::int64_t>(flags);

  auto ext = std::make_shared<CSExtensions>();
  const Device* dev = device.get();
  // Gives nullopt for every member when the log has no device, so all extensions are still
  // created, only with empty fields.
  const auto field = [dev](std::optional<std::string> Device::*member) {
    return dev ? dev->*member : std::nullopt;
  };

  ext->protocolExt = std::make_shared<ProtocolExtension>();
  ext->protocolExt->devMake = field(&Device::oemName);
  ext->protocolExt->devModel = field(&Device::model);

  ext->userExt = std::make_shared<UserExtension>();
  ext->userExt->localId = UserIdContext::prefixedUserIdFromUserId(userId);
  // The user extension's locale is set only when the device has one, and then with dashes in place
  // of underscores.
  if (const auto locale = field(&Device::locale)) ext->userExt->locale = withDashes(*locale);

  ext->osExt = std::make_shared<OSExtension>();
  ext->osExt->name = field(&Device::osName);
  ext->osExt->ver = combineOsVersion(field(&Device::osVersion), field(&Device::osBuild));

  ext->appExt = std::make_shared<AppExtension>();
  // A namespace "com.x" gives appId "I:com.x".
  if (const auto appNamespace = field(&Device::appNamespace)) ext->appExt->appId = kAppIdPrefix + *appNamespace;
  ext->appExt->ver = field(&Device::appVersion);
  ext->appExt->locale = preferredLocalization();

  ext->netExt = std::make_shared<NetExtension>();
  ext->netExt->provider = field(&Device::carrierName);

  ext->sdkExt = std::make_shared<SDKExtension>();
  ext->sdkExt->libVer = combineSDKLibVer(field(&Device::sdkName), field(&Device::sdkVersion));

  ext->locExt = std::make_shared<LocExtension>();
  // tz stays unset when there is no device or no offset.
  if (dev && dev->timeZoneOffset) ext->locExt->tz = convertTimeZoneOffsetToISO8601(*dev->timeZoneOffset);

  // Created empty; its localId is not filled by this conversion.
  ext->deviceExt = std::make_shared<DeviceExtension>();
  csLog->ext = std::move(ext);
  return csLog;
}

// Version "17.2" with build "21C62" gives "Version 17.2 (Build 21C62)". The build alone gives
// "Build 21C62", and neither gives nullopt, so the OS extension omits "ver".
std::optional<std::string> AbstractLog::combineOsVersion(const std::optional<std::string>& version,
                                                         const std::optional<std::string>& build) {
  std::string text;
  if (hasText(version)) text = fmt::format("Version {}", *version);
  if (hasText(build)) text = text.empty() ? fmt::format("Build {}", *build) : fmt::format("{} (Build {})", text, *build);
  if (text.empty()) return std::nullopt;
  return text;
}

// Both parts are needed: "sdk" and "1.0" give "sdk-1.0", and either one absent or empty gives
// nullopt.
std::optional<std::string> AbstractLog::combineSDKLibVer(const std::optional<std::string>& name,
                                                         const std::optional<std::string>& version) {
  if (!hasText(name) || !hasText(version)) return std::nullopt;
  return fmt::format("{}-{}", *name, *version);
}

std::string AbstractLog::convertTimeZoneOffsetToISO8601(std::int64_t minutes) {
  // The sign comes from the offset itself: offsets of less than an hour west of UTC have zero
  // hours and would otherwise be written as east.
  const char sign = minutes < 0 ? '-' : '+';
  // Negates in unsigned arithmetic, so the most negative int64 does not overflow. Examples: -330
  // gives "-05:30", 90 gives "+01:30", and -30 gives "-00:30".
  const std::uint64_t magnitude = minutes < 0 ? 0 - static_cast<std::uint64_t>(minutes) : static_cast<std::uint64_t>(minutes);
  return fmt::format("{}{:02}:{:02}", sign, magnitude / 60, magnitude % 60);
}

}  // namespace tlm
