#pragma once
// What the program knows about the machine it runs on. This is the one place that reads the
// machine: the telemetry and the crash reporter take their device fields from here.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ScreenSize {
  int width = 0;   // pixels
  int height = 0;  // pixels
  bool operator==(const ScreenSize&) const = default;
};

// Where Device::read looks; tests point these at their own files and values.
struct DeviceSources {
  std::filesystem::path osRelease = "/etc/os-release";
  std::filesystem::path dmiVendor = "/sys/class/dmi/id/sys_vendor";
  std::function<const char*(const char*)> getenv;  // std::getenv when empty
  // uname(2) fields; read from the system when absent.
  std::optional<std::string> unameSysname, unameRelease, unameMachine;
};

class Device {
 public:
  // Values longer than this (in bytes, cut at a character boundary) are shortened.
  static constexpr std::size_t kMaxValueBytes = 128;
  static constexpr std::size_t kMaxLanguages = 16;

  // Read once on first use; safe from any thread.
  static std::shared_ptr<const Device> current();
  static std::shared_ptr<const Device> read(const DeviceSources& sources);

  const std::string& model() const { return model_; }          // uname machine, e.g. "x86_64"
  const std::string& oemName() const { return oemName_; }      // DMI vendor, else "Unknown"
  const std::string& osName() const { return osName_; }        // os-release NAME, else uname sysname
  const std::string& osVersion() const { return osVersion_; }  // os-release VERSION_ID, else uname release
  const std::string& osBuild() const { return osBuild_; }      // the kernel release
  // LANGUAGE's entries, then the first non-empty of LC_ALL, LC_MESSAGES, LANG.
  const std::vector<std::string>& preferredLanguages() const { return preferredLanguages_; }
  // The first non-empty of LC_ALL, LC_MESSAGES, LANG; empty when none is set.
  const std::string& currentLocale() const { return currentLocale_; }
  // The local time zone's offset from UTC now, in seconds (east positive).
  static long timeZoneOffsetSeconds();
  // The screen size the UI host reported; none in a process without a screen.
  static std::optional<ScreenSize> screenSize();
  static void setScreenSize(std::optional<ScreenSize> size);  // called by the UI host
  // There is no mobile carrier on this platform.
  static std::optional<std::string> carrierName() { return std::nullopt; }

  // A random identifier made the first time it is asked for under the current data root and kept
  // in <root>/Library/identifierForVendor: upper-case UUID text. Empty when it can be neither
  // read nor stored.
  static std::string identifierForVendor();

  // os-release and the environment are outside input: trims, removes one level of shell quoting,
  // drops control characters and invalid UTF-8, caps the length.
  static std::string cleanValue(std::string_view raw);

 private:
  Device() = default;

  std::string model_, oemName_, osName_, osVersion_, osBuild_, currentLocale_;
  std::vector<std::string> preferredLanguages_;
};

}  // namespace platform
