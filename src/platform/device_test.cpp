/*
 * Tests Device::read with injected files, uname values and an environment map, so the results do
 * not depend on the host machine. They cover the fallbacks when files are missing, cleanValue's
 * quoting, control-byte, UTF-8 and length rules, and language order. They also check that the
 * vendor identifier persists under the data root, and that screen size starts unset and can be
 * set.
 */
#include "platform/device.h"

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "platform/testing/platform_fixture.h"
#include "platform/testing/temp_folder.h"

namespace platform {
namespace {

using testing::TempFolder;

DeviceSources sourcesIn(const TempFolder& folder, const std::map<std::string, std::string>& env) {
  DeviceSources sources;
  sources.osRelease = folder / "os-release";
  sources.dmiVendor = folder / "sys_vendor";
  sources.unameSysname = "Linux";
  sources.unameRelease = "6.1.0-13-amd64";
  sources.unameMachine = "x86_64";
  // The map outlives the sources' use inside each test.
  sources.getenv = [&env](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  return sources;
}

TEST(Device, ReadsOsReleaseDmiAndUname) {
  TempFolder folder;
  // PRETTY_NAME comes before NAME, so a plain prefix match would pick the wrong line; VERSION_ID
  // uses single quotes.
  folder.write("os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                             "VERSION_ID='12'\nID=debian\n");
  folder.write("sys_vendor", "  LENOVO \n");
  const std::map<std::string, std::string> env;
  const auto device = Device::read(sourcesIn(folder, env));
  EXPECT_EQ(device->model(), "x86_64");
  EXPECT_EQ(device->oemName(), "LENOVO");
  EXPECT_EQ(device->osName(), "Debian GNU/Linux");
  EXPECT_EQ(device->osVersion(), "12");
  EXPECT_EQ(device->osBuild(), "6.1.0-13-amd64");
  EXPECT_TRUE(device->preferredLanguages().empty());
}

TEST(Device, FallsBackWhenFilesAreMissing) {
  TempFolder folder;
  const std::map<std::string, std::string> env;
  // The folder is empty, so vendor, name and version take their fallbacks: "Unknown", the uname
  // sysname and the kernel release.
  const auto device = Device::read(sourcesIn(folder, env));
  EXPECT_EQ(device->oemName(), "Unknown");
  EXPECT_EQ(device->osName(), "Linux");
  EXPECT_EQ(device->osVersion(), "6.1.0-13-amd64");
}

TEST(Device, OutsideValuesAreCleaned) {
  struct Case { std::string raw; std::string clean; };
  // Inside double quotes a backslash is removed and the next character kept. BEL and ESC are
  // dropped alone. The bytes 0xFF and 0xFE are dropped, leaving two spaces. 500 bytes are cut to
  // kMaxValueBytes.
  const Case cases[] = {
      {"\"Debian\"", "Debian"},
      {"'single'", "single"},
      {"\"esc\\\"aped \\\\ slash\"", "esc\"aped \\ slash"},
      {"bell\x07 and\x1b[31m escape", "bell and[31m escape"},
      {"bad \xff\xfe utf8 \xc3\xa9", "bad  utf8 \xc3\xa9"},
      {"\"unbalanced", "\"unbalanced"},
      {std::string(500, 'a'), std::string(Device::kMaxValueBytes, 'a')},
      // The cap never splits a character: 127 ASCII bytes then a 2-byte character.
      {std::string(127, 'a') + "\xc3\xa9", std::string(127, 'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(Device::cleanValue(c.raw), c.clean) << c.raw;
}

TEST(Device, PreferredLanguagesFromLanguageThenLocale) {
  TempFolder folder;
  struct Case { std::map<std::string, std::string> env; std::vector<std::string> languages; std::string current; };
  // An empty LC_ALL is skipped, so LC_MESSAGES wins and LANG is never reached. LANGUAGE alone
  // fills the list but leaves the current locale empty.
  const Case cases[] = {
      {{{"LANGUAGE", "de_DE:en_GB::fr"}, {"LC_ALL", ""}, {"LC_MESSAGES", "nl_NL.UTF-8"}, {"LANG", "en_US.UTF-8"}},
       {"de_DE", "en_GB", "fr", "nl_NL.UTF-8"}, "nl_NL.UTF-8"},
      {{{"LANG", "pt_BR.UTF-8"}}, {"pt_BR.UTF-8"}, "pt_BR.UTF-8"},
      {{{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}}, {"C"}, "C"},
      {{{"LANGUAGE", "fr"}}, {"fr"}, ""},
      {{}, {}, ""},
  };
  for (const Case& c : cases) {
    const auto device = Device::read(sourcesIn(folder, c.env));
    EXPECT_EQ(device->preferredLanguages(), c.languages);
    EXPECT_EQ(device->currentLocale(), c.current);
  }
}

class DeviceIdentifier : public testing::PlatformFixture {};

TEST_F(DeviceIdentifier, IsMadeOnceAndKeptUnderTheDataRoot) {
  const std::string first = Device::identifierForVendor();
  ASSERT_EQ(first.size(), 36u);
  // UUID text is 36 characters, and the character at index 14 is the version digit, which is 4 for
  // a random UUID.
  EXPECT_EQ(first[14], '4');
  EXPECT_EQ(Device::identifierForVendor(), first);
  const auto file = dataRoot() / "Library/identifierForVendor";
  EXPECT_EQ(testing::readText(file), first);

  // A damaged file is replaced with a fresh identifier.
  std::ofstream(file) << "garbage";
  const std::string second = Device::identifierForVendor();
  EXPECT_EQ(second.size(), 36u);
  EXPECT_NE(second, first);
}

TEST(Device, ScreenSizeIsWhatTheHostReported) {
  // Screen size is process-wide and starts unset, so the test sets it back to none at the end.
  EXPECT_FALSE(Device::screenSize());
  Device::setScreenSize(ScreenSize{1920, 1080});
  EXPECT_EQ(Device::screenSize(), (ScreenSize{1920, 1080}));
  Device::setScreenSize(std::nullopt);
  EXPECT_FALSE(Device::carrierName());
  const long offset = Device::timeZoneOffsetSeconds();
  // Real time zone offsets stay within fourteen hours of UTC in either direction.
  EXPECT_LE(std::abs(offset), 14 * 3600);
}

}  // namespace
}  // namespace platform
