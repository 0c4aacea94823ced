/*
 * Builds device snapshots from a DeviceInfoProvider, caches the newest one, and keeps a
 * time-ordered, size-capped history of them in persistent storage. device() is the only path that
 * both builds and records a snapshot. While a process-wide "current" flag holds, it returns the
 * cached snapshot. Otherwise it calls updatedDevice(), which reads every field source and sets the
 * flag, then inserts the result into the history and stores the history. The setters for the
 * wrapper description and the country code write process-wide state and clear the flag, so the
 * next device() call rebuilds. deviceForTimestamp() answers from the history, and the locale
 * helpers turn POSIX-style locale names into "ll[-Script]_CC" text.
 */
#include "pulse/context/device_tracker.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/clock.h"
#include "pulse/util/logger.h"
#include "pulse/util/utility.h"

namespace tlm {

namespace {

// Process-wide state shared by every tracker (in the program there is only the shared one). Its
// lock is taken only briefly, inside a tracker's lock or alone, never the other way round.
struct ProcessState {
  // A plain, non-recursive mutex. A thread holding it must not call anything that takes it again.
  std::mutex lock;
  std::shared_ptr<const WrapperSdk> wrapperSdk;     // guarded by lock
  std::optional<std::string> countryCode;           // guarded by lock
  // Process-wide rather than per tracker. Clearing it makes every tracker rebuild on its next
  // device() call, and a rebuild in any tracker sets it again.
  bool currentDeviceIsValid = false;                // guarded by lock: the snapshot is current
  // Holding the tracker here makes sharedInstance() return the same one until
  // resetSharedInstance().
  std::shared_ptr<DeviceTracker> shared;            // guarded by lock
  std::shared_ptr<const DeviceInfoProvider> sharedProvider;  // guarded by lock; none = this machine
};

// Function-local static, so the state is built on first use and its initialisation is thread-safe.
ProcessState& state() {
  static ProcessState instance;
  return instance;
}

void setCurrent(bool current) {
  std::lock_guard guard(state().lock);
  state().currentDeviceIsValid = current;
}

bool isCurrent() {
  std::lock_guard guard(state().lock);
  return state().currentDeviceIsValid;
}

// ASCII-only tests: bytes of multi-byte characters never count as letters or digits, whatever the
// C locale.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
// False for empty text, so an empty tag, codeset or modifier fails every check built on this.
bool allOf(std::string_view text, bool (*test)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), test);
}
// Accepts codesets such as UTF-8 and modifiers such as latin. Any other character rejects the
// whole locale item.
bool isCodesetOrModifier(std::string_view text) {
  return allOf(text, [](char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '-' || c == '_'; });
}
// ASCII-only case mapping; every other byte passes through unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return out;
}

// Tag lengths used by parseLocaleItem: a language of 2 to 8 letters, a 4-letter script, a 2-letter
// country or a 3-digit region such as 419.
constexpr std::size_t kMinLanguageLetters = 2;
constexpr std::size_t kMaxLanguageLetters = 8;
constexpr std::size_t kScriptLetters = 4;
constexpr std::size_t kCountryLetters = 2;
constexpr std::size_t kRegionDigits = 3;

}  // namespace

// A null provider falls back to the provider for this machine. The history is loaded and sorted
// under lock_ before device(), so the first snapshot is inserted in time order. device_ is still
// null at that point, so that call always builds and records an entry.
DeviceTracker::DeviceTracker(std::shared_ptr<const DeviceInfoProvider> provider)
    : provider_(provider ? std::move(provider) : linuxDeviceInfoProvider()) {
  std::lock_guard guard(lock_);
  deviceHistory_ = history::load<DeviceHistoryInfo>(kPastDevicesKey);
  // Look-ups search by time; a history edited outside this program may be out of order.
  std::stable_sort(deviceHistory_.begin(), deviceHistory_.end(),
                   [](const auto& a, const auto& b) { return *a->timestamp < *b->timestamp; });
  device();
}

std::shared_ptr<DeviceTracker> DeviceTracker::sharedInstance() {
  // One creation at a time, so only the tracker that is kept records its snapshot; the state lock
  // is not held while building because the constructor takes it.
  static std::mutex creationLock;
  std::lock_guard creation(creationLock);
  std::shared_ptr<const DeviceInfoProvider> provider;
  {
    std::lock_guard guard(state().lock);
    // A caller that waited on creationLock finds the tracker stored by the first caller and
    // returns it.
    if (state().shared) return state().shared;
    provider = state().sharedProvider;
  }
  auto tracker = std::make_shared<DeviceTracker>(std::move(provider));
  std::lock_guard guard(state().lock);
  state().shared = tracker;
  return tracker;
}

// sharedProvider is left alone, so a provider installed for tests survives a reset.
void DeviceTracker::resetSharedInstance() {
  std::lock_guard guard(state().lock);
  state().shared.reset();
  state().wrapperSdk.reset();
  state().countryCode.reset();
  state().currentDeviceIsValid = false;
}

void DeviceTracker::setSharedProviderForTesting(std::shared_ptr<const DeviceInfoProvider> provider) {
  std::lock_guard guard(state().lock);
  state().sharedProvider = std::move(provider);
}

// Holding the shared tracker's lock keeps the flag from being cleared in the middle of that
// tracker's build. Because the flag is process-wide, the change reaches every tracker.
void DeviceTracker::refreshDeviceNextTime() {
  const auto tracker = sharedInstance();
  std::lock_guard guard(tracker->lock_);
  setCurrent(false);
}

// The flag is checked under lock_, so two callers on one tracker never both build. Each build
// records an entry stamped with the current wall time and then persists the whole history.
std::shared_ptr<const Device> DeviceTracker::device() {
  std::lock_guard guard(lock_);
  if (device_ && isCurrent()) return device_;
  device_ = updatedDevice();
  insertIntoHistory(std::make_shared<DeviceHistoryInfo>(platform::Clock::shared()->wallNow(), device_));
  storeHistory();
  return device_;
}

void DeviceTracker::insertIntoHistory(std::shared_ptr<DeviceHistoryInfo> entry) {
  // After any entries of the same time, so equal times keep the order they were recorded in.
  const auto at = std::upper_bound(deviceHistory_.begin(), deviceHistory_.end(), *entry->timestamp,
                                   [](platform::WallTime time, const auto& e) { return time < *e->timestamp; });
  deviceHistory_.insert(at, std::move(entry));
  // Only one entry is added per call, so removing one entry from the front, the oldest, keeps the
  // history at kMaxDevicesInHistory.
  if (deviceHistory_.size() > kMaxDevicesInHistory) deviceHistory_.erase(deviceHistory_.begin());
}

void DeviceTracker::storeHistory() {
  history::store(deviceHistory_, kPastDevicesKey);
}

// Reads every field under lock_, which is recursive, so device() can call this while holding it.
// The first carrier of the subscriber map wins; the single-carrier method is asked only when the
// map is absent or empty.
std::shared_ptr<Device> DeviceTracker::updatedDevice() {
  std::lock_guard guard(lock_);
  auto carrier = firstCarrier(provider_->serviceSubscriberCellularProviders());
  if (!carrier) carrier = provider_->subscriberCellularProvider();

  auto device = std::make_shared<Device>();
  device->sdkName = std::string(Utility::sdkName());
  device->sdkVersion = std::string(Utility::sdkVersion());
  device->model = deviceModel();
  // An absent OEM name becomes Unknown, while an empty one is kept as it is.
  device->oemName = provider_->oemName().value_or(std::string(kUnknown));
  device->osName = osName();
  device->osVersion = osVersion();
  device->osBuild = osBuild();
  device->locale = locale();
  device->timeZoneOffset = timeZoneOffset();
  device->screenSize = screenSize();
  device->appVersion = appVersion();
  device->carrierCountry = carrierCountry(carrier);
  device->carrierName = carrierName(carrier);
  device->appBuild = appBuild();
  device->appNamespace = appNamespace();
  // The wrapper fields stay absent when no wrapper description is set.
  refreshWrapperSdk(*device);
  setCurrent(true);
  return device;
}

// Copies the pointer under the state lock and reads the fields after releasing it. The description
// is const and is kept alive by the copy.
void DeviceTracker::refreshWrapperSdk(Device& device) const {
  std::shared_ptr<const WrapperSdk> wrapper;
  {
    std::lock_guard guard(state().lock);
    wrapper = state().wrapperSdk;
  }
  if (!wrapper) return;
  device.wrapperSdkVersion = wrapper->wrapperSdkVersion;
  device.wrapperSdkName = wrapper->wrapperSdkName;
  device.wrapperRuntimeVersion = wrapper->wrapperRuntimeVersion;
  device.liveUpdateReleaseLabel = wrapper->liveUpdateReleaseLabel;
  device.liveUpdateDeploymentKey = wrapper->liveUpdateDeploymentKey;
  device.liveUpdatePackageHash = wrapper->liveUpdatePackageHash;
}

std::shared_ptr<const Device> DeviceTracker::deviceForTimestamp(std::optional<platform::WallTime> timestamp) {
  std::lock_guard guard(lock_);
  // With no time or an empty history, this returns the live snapshot, building one if needed.
  if (!timestamp || deviceHistory_.empty()) return device();
  // The number of entries not later than the time.
  const auto at = std::upper_bound(deviceHistory_.begin(), deviceHistory_.end(), *timestamp,
                                   [](platform::WallTime time, const auto& e) { return time < *e->timestamp; });
  // Example: entries at 10, 20 and 30. Time 25 makes upper_bound point at 30, so the entry at 20
  // is returned. Time 5 gives begin, so the entry at 10 is returned even though it is later.
  if (at == deviceHistory_.begin()) return deviceHistory_.front()->device;
  return (*std::prev(at))->device;
}

void DeviceTracker::clearDevices() {
  std::lock_guard guard(lock_);
  // Keeps only the newest entry. With fewer than two entries nothing is removed, but the history
  // is still stored.
  if (deviceHistory_.size() >= 2) deviceHistory_.erase(deviceHistory_.begin(), std::prev(deviceHistory_.end()));
  storeHistory();
}

void DeviceTracker::setWrapperSdk(std::shared_ptr<const WrapperSdk> wrapperSdk) {
  // lock_ is taken before the state lock, the only order the ProcessState rule allows.
  std::lock_guard guard(lock_);
  {
    std::lock_guard stateGuard(state().lock);
    state().wrapperSdk = std::move(wrapperSdk);
    state().currentDeviceIsValid = false;
  }
  // The snapshot with the wrapper replaces the newest entry rather than adding one.
  if (!deviceHistory_.empty()) deviceHistory_.pop_back();
  // The flag is clear, so this builds a snapshot carrying the wrapper, stamped with the current
  // time. With an empty history it is simply added.
  device();
}

std::shared_ptr<const WrapperSdk> DeviceTracker::wrapperSdk() const {
  // Takes lock_ first as well, keeping the one lock order used throughout.
  std::lock_guard guard(lock_);
  std::lock_guard stateGuard(state().lock);
  return state().wrapperSdk;
}

// Does not rebuild anything; the new code reaches only snapshots built after the next device()
// call.
void DeviceTracker::setCountryCode(std::optional<std::string> countryCode) {
  std::lock_guard guard(lock_);
  std::lock_guard stateGuard(state().lock);
  state().countryCode = std::move(countryCode);
  state().currentDeviceIsValid = false;
}

std::optional<std::string> DeviceTracker::countryCode() const {
  std::lock_guard guard(lock_);
  std::lock_guard stateGuard(state().lock);
  return state().countryCode;
}

std::vector<std::shared_ptr<DeviceHistoryInfo>> DeviceTracker::deviceHistory() const {
  std::lock_guard guard(lock_);
  // Copies the vector of pointers; the entries themselves are shared with the tracker.
  return deviceHistory_;
}

// ---- Field sources

std::string DeviceTracker::deviceModel() const {
  auto model = provider_->machine();
  // An absent model and an empty model both become Unknown.
  return model && !model->empty() ? *model : std::string(kUnknown);
}

std::string DeviceTracker::osName() const { return provider_->systemName(); }

std::string DeviceTracker::osVersion() const { return provider_->systemVersion(); }

std::string DeviceTracker::osBuild() const {
  auto build = provider_->osBuild();
  return build && !build->empty() ? *build : std::string(kUnknown);
}

std::string DeviceTracker::locale() const {
  return localeText(provider_->preferredLanguages(), provider_->currentLocale());
}

std::int64_t DeviceTracker::timeZoneOffset() const {
  // Integer division truncates toward zero: -12659 seconds gives -210 minutes, not -211.
  return static_cast<std::int64_t>(provider_->timeZoneOffsetSeconds()) / 60;
}

std::optional<std::string> DeviceTracker::screenSize() const {
  const auto size = provider_->screenSize();
  if (!size) return std::nullopt;
  // Height comes first: a height of 1080 and a width of 1920 give 1080x1920.
  return fmt::format("{}x{}", size->height, size->width);
}

std::optional<std::string> DeviceTracker::appVersion() const {
  return provider_->infoString("CFBundleShortVersionString");
}

std::optional<std::string> DeviceTracker::appBuild() const { return provider_->infoString("CFBundleVersion"); }

std::optional<std::string> DeviceTracker::appNamespace() const { return provider_->bundleIdentifier(); }

std::optional<std::string> DeviceTracker::carrierName(const std::optional<Carrier>& carrier) {
  // A placeholder or empty name is dropped, but carrierCountry can still use the same carrier's
  // country.
  if (carrier && isValidCarrierName(carrier->carrierName)) return carrier->carrierName;
  return std::nullopt;
}

std::optional<std::string> DeviceTracker::carrierCountry(const std::optional<Carrier>& carrier) {
  // An empty carrier country counts as none, so the registered code fills in. That read takes the
  // state lock, not lock_.
  if (carrier && carrier->isoCountryCode && !carrier->isoCountryCode->empty()) return carrier->isoCountryCode;
  std::lock_guard guard(state().lock);
  return state().countryCode;
}

bool DeviceTracker::isValidCarrierName(const std::optional<std::string>& name) {
  // Case-insensitive: Carrier and CARRIER are both rejected.
  return name && !name->empty() && lower(*name) != "carrier";
}

std::optional<Carrier> DeviceTracker::firstCarrier(const std::optional<std::map<std::string, Carrier>>& carriers) {
  if (!carriers || carriers->empty()) return std::nullopt;
  // std::map orders its keys, so the smallest key wins: with keys b and a, a's carrier is
  // returned.
  return carriers->begin()->second;
}

// ---- Locale text

std::optional<LocaleParts> DeviceTracker::parseLocaleItem(std::string_view item) {
  // The modifier after @ is cut first, then the codeset after the dot. So sr_RS.UTF-8@latin leaves
  // sr_RS with the modifier latin. A bad modifier or codeset rejects the item.
  std::string_view modifier;
  if (const auto at = item.find('@'); at != std::string_view::npos) {
    modifier = item.substr(at + 1);
    item = item.substr(0, at);
    if (!isCodesetOrModifier(modifier)) return std::nullopt;
  }
  if (const auto dot = item.find('.'); dot != std::string_view::npos) {
    if (!isCodesetOrModifier(item.substr(dot + 1))) return std::nullopt;
    item = item.substr(0, dot);
  }
  // POSIX would otherwise pass as a five-letter language. C is rejected later by the length check.
  if (item == "POSIX") return std::nullopt;

  LocaleParts parts;
  std::size_t index = 0;
  // Splits on - or _. The <= bound makes a trailing separator produce one more, empty tag, which
  // matches nothing and rejects the item; an empty item is rejected the same way.
  for (std::size_t start = 0; start <= item.size(); ++index) {
    std::size_t end = item.find_first_of("-_", start);
    if (end == std::string_view::npos) end = item.size();
    const std::string_view tag = item.substr(start, end - start);
    start = end + 1;
    if (index == 0) {
      if (tag.size() < kMinLanguageLetters || tag.size() > kMaxLanguageLetters || !allOf(tag, isAsciiLetter)) {
        return std::nullopt;
      }
      parts.language = lower(tag);
    } else if (tag.size() == kScriptLetters && allOf(tag, isAsciiLetter) && parts.script.empty() &&
               parts.country.empty()) {
      // A script is taken only once and only before a country. zh-Hans-CN gives script Hans and
      // country CN, but en_US_Latn is rejected. The script is title-cased, so HANS becomes Hans.
      parts.script = upper(tag.substr(0, 1)) + lower(tag.substr(1));
    } else if (((tag.size() == kCountryLetters && allOf(tag, isAsciiLetter)) ||
                (tag.size() == kRegionDigits && allOf(tag, isAsciiDigit))) &&
               parts.country.empty()) {
      // A second country or region tag fails this test and rejects the item.
      parts.country = upper(tag);
    } else {
      return std::nullopt;
    }
  }
  // The modifier sets the script only when no tag gave one. Modifiers other than latin and
  // cyrillic are accepted but ignored.
  if (parts.script.empty()) {
    if (modifier == "latin") parts.script = "Latn";
    if (modifier == "cyrillic") parts.script = "Cyrl";
  }
  return parts;
}

std::string DeviceTracker::localeText(const std::vector<std::string>& preferredLanguages, std::string_view currentLocale) {
  std::optional<LocaleParts> first;
  // The first preferred item that parses decides the language and script; later items are ignored
  // even when they carry a country.
  for (const auto& item : preferredLanguages) {
    if ((first = parseLocaleItem(item))) break;
  }
  if (!first) return std::string(kFallbackLocale);
  std::string country = first->country;
  // Only the country is borrowed from the current locale. fr with fr_CA.UTF-8 gives fr_CA, while
  // fr with an unparseable current locale gives fr.
  if (country.empty()) {
    if (auto current = parseLocaleItem(currentLocale)) country = current->country;
  }
  std::string text = first->language;
  if (!first->script.empty()) text += "-" + first->script;
  if (!country.empty()) text += "_" + country;
  return text;
}

}  // namespace tlm
