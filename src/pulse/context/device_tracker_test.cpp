// The device tracker over a fake machine (snapshots, history, look-ups, carriers, wrapper), the
// Linux provider over fake environments and files, and the real machine.
#include "pulse/context/device_tracker.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/bundle.h"
#include "platform/clock.h"
#include "platform/testing/scoped_env.h"
#include "platform/user_defaults.h"
#include "pulse/testing/fake_device_info_provider.h"
#include "pulse/testing/pulse_fixture.h"

namespace tlm {
namespace {

using namespace std::chrono_literals;
using testing::FakeDeviceInfoProvider;

// The key under which the tracker's history appears in user defaults. The tests check only whether
// it is present.
constexpr const char* kStoredKey = "PulsePastDevices";

class DeviceTrackerTest : public testing::PulseFixture {
 protected:
  // Builds a tracker straight from the fake, bypassing sharedInstance(). Each new tracker loads
  // whatever history earlier trackers in the same test stored.
  std::shared_ptr<DeviceTracker> makeTracker() const { return std::make_shared<DeviceTracker>(fake); }
  platform::WallTime now() const { return platform::Clock::shared()->wallNow(); }

  // A fresh fake for each test. Fields are changed before a tracker is built or a rebuild is
  // forced, because a snapshot reads the machine only once.
  std::shared_ptr<FakeDeviceInfoProvider> fake = std::make_shared<FakeDeviceInfoProvider>();
};

// The carrier country of each history entry, oldest first. Tests set a distinct country code per
// snapshot so that entries can be told apart.
std::vector<std::optional<std::string>> countries(const DeviceTracker& tracker) {
  std::vector<std::optional<std::string>> result;
  for (const auto& entry : tracker.deviceHistory()) result.push_back(entry->device->carrierCountry);
  return result;
}

TEST_F(DeviceTrackerTest, SnapshotFromTheMachine) {
  // -12659 seconds is -210.98 minutes, which truncation turns into -210.
  fake->offsetSeconds = -(3 * 3600 + 30 * 60 + 59);  // truncated toward zero
  const auto device = makeTracker()->device();
  ASSERT_TRUE(device->isValid());
  EXPECT_EQ(device->sdkName, "pulse.ios");
  EXPECT_EQ(device->sdkVersion, "4.4.3");
  EXPECT_EQ(device->model, "x86_64");
  EXPECT_EQ(device->oemName, "Framework");
  EXPECT_EQ(device->osName, "Debian GNU/Linux");
  EXPECT_EQ(device->osVersion, "12");
  EXPECT_EQ(device->osBuild, "6.1.0-18-amd64");
  EXPECT_EQ(device->locale, "en_US");
  EXPECT_EQ(device->timeZoneOffset, -210);
  EXPECT_EQ(device->screenSize, "1080x1920");
  EXPECT_EQ(device->appVersion, "1.4");
  EXPECT_EQ(device->appBuild, "140");
  EXPECT_EQ(device->appNamespace, "com.example.velto");
  EXPECT_EQ(device->carrierName, std::nullopt);
  EXPECT_EQ(device->carrierCountry, std::nullopt);

  // An absent model, an empty build and an absent OEM all become Unknown, while an absent screen
  // stays absent.
  fake->machineValue.reset();
  fake->build = "";
  fake->oem.reset();
  fake->screen.reset();
  const auto unknown = makeTracker()->device();
  EXPECT_EQ(unknown->model, "Unknown");
  EXPECT_EQ(unknown->osBuild, "Unknown");
  EXPECT_EQ(unknown->oemName, "Unknown");
  EXPECT_EQ(unknown->screenSize, std::nullopt);
}

TEST_F(DeviceTrackerTest, DeviceIsBuiltOnceUntilSomethingChanges) {
  auto tracker = makeTracker();
  const auto first = tracker->device();
  // Same pointer: the constructor already built and recorded the snapshot, so this call only
  // returns it and the history holds one entry.
  EXPECT_EQ(tracker->device(), first);
  EXPECT_EQ(tracker->deviceHistory().size(), 1u);
  EXPECT_TRUE(platform::UserDefaults::standard().object(kStoredKey).has_value());

  fake->languages = {"fr_CA.UTF-8"};
  EXPECT_EQ(tracker->device(), first) << "the machine is read again only after a change";
  DeviceTracker::resetSharedInstance();  // also forgets the current flag
  // The new shared tracker has no snapshot yet, so it reads the fake's changed languages, and
  // fr_CA.UTF-8 parses to fr_CA.
  DeviceTracker::setSharedProviderForTesting(fake);
  auto shared = DeviceTracker::sharedInstance();
  EXPECT_EQ(shared->device()->locale, "fr_CA");
  fake->languages = {"de_DE"};
  // Without this call the change to de_DE would not be seen.
  DeviceTracker::refreshDeviceNextTime();
  EXPECT_EQ(shared->device()->locale, "de_DE");
}

TEST_F(DeviceTrackerTest, HistoryKeepsTheFiveNewestSnapshotsAcrossLaunches) {
  auto tracker = makeTracker();
  // The constructor's entry has no country. Five more entries, one second apart, make six, so the
  // oldest is dropped and c1 to c5 remain.
  for (int i = 1; i <= 5; ++i) {
    clock().advance(1s);
    tracker->setCountryCode("c" + std::to_string(i));
    tracker->device();
  }
  const std::vector<std::optional<std::string>> expected{"c1", "c2", "c3", "c4", "c5"};
  EXPECT_EQ(countries(*tracker), expected);

  clock().advance(1s);
  DeviceTracker::resetSharedInstance();
  // The new tracker loads c1 to c5. Its own snapshot, built after the reset cleared the country
  // code, pushes out c1 and adds an entry with no country.
  auto nextLaunch = makeTracker();
  EXPECT_EQ(countries(*nextLaunch), (std::vector<std::optional<std::string>>{"c2", "c3", "c4", "c5", std::nullopt}));
}

TEST_F(DeviceTrackerTest, DeviceForTimestamp) {
  auto tracker = makeTracker();
  const auto t0 = now();
  clock().advance(10s);
  tracker->setCountryCode("one");
  const auto one = tracker->device();
  const auto t1 = now();
  clock().advance(10s);
  tracker->setCountryCode("two");
  const auto two = tracker->device();
  const auto history = tracker->deviceHistory();
  // The constructor's entry at t0, one at t1 = t0 + 10s, and two at t1 + 10s.
  ASSERT_EQ(history.size(), 3u);

  struct Case { const char* name; std::optional<platform::WallTime> at; std::shared_ptr<const Device> expected; };
  // A time before every entry gives the oldest entry. An exact time picks its own entry because
  // upper_bound skips equal times. t1 + 5s falls between one and two and gives one.
  const Case cases[] = {
      {"before every entry", t0 - 1h, history[0]->device},
      {"equal to the first", t0, history[0]->device},
      {"equal to a middle one", t1, one},
      {"between two", t1 + 5s, one},
      {"after all", now() + 1h, two},
      {"no time", std::nullopt, two},
  };
  for (const Case& c : cases) EXPECT_EQ(tracker->deviceForTimestamp(c.at), c.expected) << c.name;
}

TEST_F(DeviceTrackerTest, ClearDevicesKeepsTheNewestAndStores) {
  auto tracker = makeTracker();
  clock().advance(1s);
  tracker->setCountryCode("newest");
  const auto newest = tracker->device();
  // Two entries before this call, the constructor's and newest; only newest survives.
  tracker->clearDevices();
  ASSERT_EQ(tracker->deviceHistory().size(), 1u);
  EXPECT_EQ(tracker->deviceHistory().front()->device, newest);

  // With the stored copy removed, this shows that a call with a single entry still writes the
  // history.
  platform::UserDefaults::standard().remove(kStoredKey);
  tracker->clearDevices();
  EXPECT_EQ(tracker->deviceHistory().size(), 1u);
  EXPECT_TRUE(platform::UserDefaults::standard().object(kStoredKey).has_value()) << "stored even when nothing was removed";
}

TEST_F(DeviceTrackerTest, CarrierNameAndCountry) {
  struct Case {
    const char* name;
    std::optional<std::map<std::string, Carrier>> carriers;
    std::optional<Carrier> single;
    std::optional<std::string> countryCode;
    std::optional<std::string> carrierName, carrierCountry;
  };
  // Each row gives the carrier map, the single carrier, the registered code, and the expected name
  // and country. An empty map falls back to the single carrier, and keys b and a pick a. A
  // placeholder or empty name is dropped while its country stays, and an empty country defers to
  // the registered code.
  const Case cases[] = {
      {"no telephony", std::nullopt, std::nullopt, "gb", std::nullopt, "gb"},
      {"no telephony, no code", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"placeholder name", std::map<std::string, Carrier>{{"0", {"Carrier", "us"}}}, std::nullopt, "gb", std::nullopt, "us"},
      {"placeholder in lower case, no country", std::map<std::string, Carrier>{{"0", {"carrier", ""}}}, std::nullopt, "fr",
       std::nullopt, "fr"},
      {"first key of the map", std::map<std::string, Carrier>{{"b", {"Second", "it"}}, {"a", {"First", "de"}}},
       Carrier{"Single", "es"}, std::nullopt, "First", "de"},
      {"empty map falls back to the single carrier", std::map<std::string, Carrier>{}, Carrier{"Single", "es"},
       std::nullopt, "Single", "es"},
      {"empty name", std::nullopt, Carrier{"", "pt"}, std::nullopt, std::nullopt, "pt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceTracker::resetSharedInstance();
    fake->carriers = c.carriers;
    fake->singleCarrier = c.single;
    auto tracker = makeTracker();
    // setCountryCode clears the flag, so device() rebuilds with this row's code instead of
    // returning the constructor's snapshot.
    tracker->setCountryCode(c.countryCode);
    const auto device = tracker->device();
    EXPECT_EQ(device->carrierName, c.carrierName);
    EXPECT_EQ(device->carrierCountry, c.carrierCountry);
  }
}

TEST_F(DeviceTrackerTest, WrapperReplacesTheNewestEntry) {
  auto tracker = makeTracker();
  clock().advance(1s);
  tracker->setCountryCode("x");
  tracker->device();
  // Two entries: the constructor's and the one with country x.
  ASSERT_EQ(tracker->deviceHistory().size(), 2u);
  auto wrapper = std::make_shared<WrapperSdk>("1.0", "wrapper.sdk", "2.0", "v3", "key", "hash");
  clock().advance(1s);
  // Pops the x entry and records its replacement at the advanced time, so the count stays at two.
  tracker->setWrapperSdk(wrapper);
  const auto history = tracker->deviceHistory();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history.back()->timestamp, now());
  const auto& device = *history.back()->device;
  EXPECT_EQ(device.wrapperSdkVersion, "1.0");
  EXPECT_EQ(device.wrapperSdkName, "wrapper.sdk");
  EXPECT_EQ(device.wrapperRuntimeVersion, "2.0");
  EXPECT_EQ(device.liveUpdateReleaseLabel, "v3");
  EXPECT_EQ(device.liveUpdateDeploymentKey, "key");
  EXPECT_EQ(device.liveUpdatePackageHash, "hash");
  // The replacement is also the cached snapshot.
  EXPECT_EQ(tracker->device(), history.back()->device);
  EXPECT_EQ(tracker->wrapperSdk(), wrapper);
  // The older entry was built before the wrapper was set and has no wrapper fields.
  EXPECT_FALSE(history.front()->device->wrapperSdkName.has_value());
}

TEST_F(DeviceTrackerTest, CorruptStoredHistoryStartsEmpty) {
  // Stored bytes the history loader cannot read. The tracker logs an error, starts from an empty
  // history, and then records its own snapshot.
  platform::UserDefaults::standard().set(kStoredKey, platform::Data{'K', 'A', 'R', 1, 0xFF});
  auto tracker = makeTracker();
  EXPECT_EQ(tracker->deviceHistory().size(), 1u);
  EXPECT_TRUE(loggedContaining(LogLevel::Error, "Unarchiving NSData failed"));
}

TEST_F(DeviceTrackerTest, HistoryStaysInTimeOrderWhenTheClockWasSetBack) {
  const auto start = now();
  makeTracker();
  // Moves the wall clock to an hour before the first tracker's entry.
  clock().setWallTime(start - 1h);
  DeviceTracker::resetSharedInstance();
  fake->current = "x";
  // Its snapshot is stamped start - 1h and is inserted ahead of the loaded entry stamped start.
  auto tracker = makeTracker();
  const auto history = tracker->deviceHistory();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]->timestamp, start - 1h);
  EXPECT_EQ(history[1]->timestamp, start);
  // Half an hour after the earlier entry and before the later one, so the earlier one is chosen.
  EXPECT_EQ(tracker->deviceForTimestamp(start - 30min), history[0]->device);
}

// The channel queue asks for the device while the entry point changes what feeds it.
TEST_F(DeviceTrackerTest, ConcurrentDeviceReadsWhileInputsChange) {
  auto tracker = makeTracker();
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    // Three readers call the read methods in a loop while this thread changes the country code,
    // sometimes sets the wrapper, and clears the flag.
    readers.emplace_back([&] {
      while (!done) {
        const auto device = tracker->device();
        ASSERT_TRUE(device && device->isValid());
        // For any time this returns a history entry when the history is non-empty and the live
        // snapshot otherwise, so the result is never null.
        ASSERT_TRUE(tracker->deviceForTimestamp(platform::WallTime{}));
        ASSERT_LE(tracker->deviceHistory().size(), DeviceTracker::kMaxDevicesInHistory);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    tracker->setCountryCode("c" + std::to_string(i));
    if (i % 50 == 0) tracker->setWrapperSdk(std::make_shared<WrapperSdk>());
    DeviceTracker::refreshDeviceNextTime();
  }
  done = true;
  for (auto& reader : readers) reader.join();
  // The last loop pass set c199 and cleared the flag, so this call rebuilds with that code.
  EXPECT_EQ(tracker->device()->carrierCountry, "c199");
}

// ---- Locale text

TEST(DeviceTrackerLocale, FromPreferredLanguagesAndCurrentLocale) {
  struct Case { std::vector<std::string> languages; const char* current; const char* locale; };
  // Traces: sr@latin gives sr with script Latn, and its country RS comes from the current locale.
  // de_AT wins over a later fr_CA. !! is skipped for pt_BR. C is too short to be a language. A
  // semicolon or a non-ASCII byte rejects the item, leaving en. An unparseable current locale adds
  // no country.
  const Case cases[] = {
      {{"en_US.UTF-8"}, "en_US.UTF-8", "en_US"},
      {{"fr", "fr_CA.UTF-8"}, "fr_CA.UTF-8", "fr_CA"},
      {{"sr@latin", "sr_RS.UTF-8"}, "sr_RS.UTF-8", "sr-Latn_RS"},
      {{"sr_RS@cyrillic"}, "", "sr-Cyrl_RS"},
      {{"zh-Hans-CN"}, "", "zh-Hans_CN"},
      {{"es_419.UTF-8"}, "", "es_419"},
      {{"fr"}, "", "fr"},
      {{"de_AT", "fr_CA"}, "fr_CA", "de_AT"},
      {{"C.UTF-8"}, "C.UTF-8", "en"},
      {{"POSIX"}, "POSIX", "en"},
      {{}, "", "en"},
      {{"!!", "pt_BR"}, "pt_BR", "pt_BR"},
      {{"e\xC3\xA9_US"}, "", "en"},
      {{"en_US;rm"}, "", "en"},
      {{"fr"}, "x_CA", "fr"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeviceTracker::localeText(c.languages, c.current), c.locale) << (c.languages.empty() ? "" : c.languages[0]);
  }
}

// ---- The Linux provider

class LinuxProviderTest : public testing::PulseFixture {
 protected:
  // Points the provider at files under the test's data root and at this map for environment reads.
  // The os-release file is written only when text is given and removed otherwise, and the vendor
  // path never exists.
  platform::DeviceSources sources(std::map<std::string, std::string> env, const std::string* osRelease) {
    env_ = std::move(env);
    platform::DeviceSources s;
    s.osRelease = dataRoot() / "os-release";
    std::filesystem::remove(s.osRelease);
    if (osRelease) std::ofstream(s.osRelease) << *osRelease;
    s.dmiVendor = dataRoot() / "no-such-vendor";
    // The returned pointers point into env_ and stay valid until the next sources() call replaces
    // the map.
    s.getenv = [this](const char* name) -> const char* {
      const auto it = env_.find(name);
      return it == env_.end() ? nullptr : it->second.c_str();
    };
    s.unameSysname = "Linux";
    s.unameRelease = "6.1.0-18-amd64";
    s.unameMachine = "aarch64";
    return s;
  }

 private:
  std::map<std::string, std::string> env_;
};

TEST_F(LinuxProviderTest, DeviceFieldsFromEnvironmentAndFiles) {
  const std::string quoted = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const std::string* osRelease;
    const char* locale, *osName, *osVersion;
  };
  // Without an os-release file, the name and version fall back to the uname values set in
  // sources(). LANGUAGE supplies the language and LANG the country, LC_ALL wins over LANG, and
  // unreadable LANG bytes give en.
  const Case cases[] = {
      {"LANG only", {{"LANG", "en_US.UTF-8"}}, &quoted, "en_US", "Debian GNU/Linux", "12"},
      {"LANGUAGE without country", {{"LANGUAGE", "fr"}, {"LANG", "fr_CA.UTF-8"}}, &quoted, "fr_CA", "Debian GNU/Linux", "12"},
      {"script modifier", {{"LANGUAGE", "sr@latin"}, {"LANG", "sr_RS.UTF-8"}}, &quoted, "sr-Latn_RS", "Debian GNU/Linux", "12"},
      {"C locale", {{"LANG", "C.UTF-8"}}, nullptr, "en", "Linux", "6.1.0-18-amd64"},
      {"nothing set", {}, nullptr, "en", "Linux", "6.1.0-18-amd64"},
      {"garbage bytes", {{"LANG", "\xFF\xFE\x01\x80"}}, &quoted, "en", "Debian GNU/Linux", "12"},
      {"LC_ALL first", {{"LC_ALL", "de_DE.UTF-8"}, {"LANG", "en_US.UTF-8"}}, &quoted, "de_DE", "Debian GNU/Linux", "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceTracker::resetSharedInstance();
    DeviceTracker tracker(linuxDeviceInfoProvider(sources(c.env, c.osRelease)));
    const auto device = tracker.device();
    EXPECT_EQ(device->locale, c.locale);
    EXPECT_EQ(device->osName, c.osName);
    EXPECT_EQ(device->osVersion, c.osVersion);
    EXPECT_EQ(device->osBuild, "6.1.0-18-amd64");
    EXPECT_EQ(device->model, "aarch64");
    // The vendor file does not exist, so the OEM name is absent and becomes Unknown.
    EXPECT_EQ(device->oemName, "Unknown");
    EXPECT_EQ(device->appNamespace, platform::Bundle::main()->identifier());
    EXPECT_TRUE(device->isValid());
  }
}

// POSIX TZ strings need no time-zone database; west of UTC is positive in them.
TEST_F(LinuxProviderTest, TimeZoneOffsetFollowsTZ) {
  struct Case { const char* tz; std::int64_t minutes; };
  // POSIX TZ counts west of UTC as positive. IST-5:30 is 5 h 30 min east, giving 330 minutes, and
  // NST3:30 is west, giving -210.
  const Case cases[] = {{"IST-5:30", 330}, {"UTC0", 0}, {"NST3:30", -210}, {"XYZ-14", 840}};
  for (const Case& c : cases) {
    platform::testing::ScopedEnv tz("TZ", c.tz);
    ::tzset();
    DeviceTracker::resetSharedInstance();
    DeviceTracker tracker(linuxDeviceInfoProvider(sources({}, nullptr)));
    EXPECT_EQ(tracker.device()->timeZoneOffset, c.minutes) << c.tz;
  }
  ::tzset();
}

// Runs a command through popen and returns its output without trailing line breaks, or an empty
// string when the pipe cannot be opened.
std::string shell(const char* command) {
  std::string out;
  if (FILE* pipe = ::popen(command, "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST_F(LinuxProviderTest, RealMachine) {
  // Compares the shared tracker's snapshot with what uname and /etc/os-release report on the
  // machine running the test.
  const auto device = DeviceTracker::sharedInstance()->device();
  ASSERT_TRUE(device->isValid()) << device->description();
  EXPECT_EQ(device->model, shell("uname -m"));
  EXPECT_EQ(device->osBuild, shell("uname -r"));
  EXPECT_EQ(device->osVersion, shell(". /etc/os-release && echo \"$VERSION_ID\""));
  EXPECT_EQ(device->osName, shell(". /etc/os-release && echo \"$NAME\""));
  EXPECT_EQ(device->appVersion, platform::Bundle::main()->infoString("CFBundleShortVersionString"));
  EXPECT_EQ(device->appNamespace, platform::Bundle::main()->identifier());
  EXPECT_EQ(device->carrierName, std::nullopt);
}

}  // namespace
}  // namespace tlm
