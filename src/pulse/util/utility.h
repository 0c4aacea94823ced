#pragma once
// Small shared utilities of the telemetry core: dates, files in the SDK data folder, property
// validation, parsing of the app-secret string and of transmission target tokens, hashing, JSON
// pretty printing and masking. Class operations only; every one may be called from any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/application.h"
#include "platform/data.h"
#include "platform/keyed_archive.h"
#include "platform/wall_time.h"

namespace tlm {

// The platform's application states, and one more for code running inside an application
// extension.
enum class ApplicationState : int { Active = 0, Inactive = 1, Background = 2, Extension = 3 };

// How the build was installed.
enum class Environment : int { Store = 0, Test = 1, Other = 99 };

// What the handler of Utility::sharedAppOpenUrl is told.
enum class OpenUrlState : int { NotOpened = 0, Succeeded = 1, Failed = 2 };

// Property maps of logs; enumeration (and so which entries survive validation) is in key order.
using Properties = std::map<std::string, std::string>;

class Utility {
 public:
  // ---- SDK identity (peers read these values).
  static constexpr std::string_view kSdkName = "pulse.ios";
  static constexpr std::string_view kSdkVersion = "4.4.3";
  static std::string_view sdkName() { return kSdkName; }
  static std::string_view sdkVersion() { return kSdkVersion; }

  // ---- Application and environment. Main thread: the application's state lives there.
  // The application's state, or Extension when running inside an application extension.
  static ApplicationState applicationState();
  static platform::Application& sharedApp();
  static std::shared_ptr<platform::ApplicationDelegate> sharedAppDelegate();
  static ApplicationState sharedAppState();
  // Opens a URL through the application's services. Inside an extension, for text that is not a
  // URL with a scheme, or without services: Failed at once. Otherwise on the main queue, then
  // Succeeded or NotOpened as the services answer.
  static void sharedAppOpenUrl(const std::string& url, const platform::OpenURLOptions& options,
                               std::function<void(OpenUrlState)> completionHandler);
  static Environment currentAppEnvironment();

  // ---- Dates.
  // Milliseconds since 1970 on the platform clock's wall time.
  static double nowInMilliseconds();
  // "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'" in UTC; the sub-millisecond part is truncated.
  static std::string dateToISO8601(platform::WallTime date);
  // Exactly the form dateToISO8601 writes; anything else is none.
  static std::optional<platform::WallTime> dateFromISO8601(std::string_view text);

  // The shared formatter behind the two conversions. It is stateless (UTC, fixed format, no
  // locale), so sharing it needs no lock and dropping it changes nothing.
  class DateFormatter {
   public:
    std::string stringFromDate(platform::WallTime date) const { return dateToISO8601(date); }
    std::optional<platform::WallTime> dateFromString(std::string_view text) const { return dateFromISO8601(text); }
  };
  static const DateFormatter& ISO8601DateFormatter() {
    static const DateFormatter formatter;
    return formatter;
  }
  static void resetDateFormatterInstance() {}

  // ---- Files in the SDK data folder ("<data root>/Library/Application Support/com.velto.pulse").
  // Components are relative to that folder; an empty one, an absolute one or one with ".." is
  // treated as missing.
  // The folder; computed once and created (excluded from backup) at that moment.
  static std::filesystem::path pulseDirectoryURL();
  static std::optional<std::filesystem::path> fullURLForPathComponent(std::string_view component);
  static bool fileExistsForPathComponent(std::string_view component);
  // An existing file is kept as it is (its URL returned) unless overwriting is forced; otherwise
  // the parent folders are made and the data written, atomically (temporary file and rename) or
  // in place. None on failure, with an ERROR line.
  static std::optional<std::filesystem::path> createFileAtPathComponent(std::string_view component,
                                                                        const platform::Data& data, bool atomically,
                                                                        bool forceOverwrite);
  // Removes a file or a folder tree; false (with a DEBUG line) when that fails.
  static bool deleteItemForPathComponent(std::string_view component);
  static bool deleteFileAtURL(const std::filesystem::path& url);
  static std::optional<std::filesystem::path> createDirectoryForPathComponent(std::string_view component);
  static std::optional<platform::Data> loadDataForPathComponent(std::string_view component);
  // The entries of a folder, sorted by name; none (with a DEBUG line) when it cannot be listed.
  static std::optional<std::vector<std::filesystem::path>> contentsOfDirectory(std::string_view component);
  // Creates or replaces a file at an absolute path.
  static bool createFileAtPath(const std::filesystem::path& path, const platform::Data& contents);
  // Creates the folder and its parents and excludes it from backup; false with an ERROR line.
  static bool createDirectoryAtURL(const std::filesystem::path& url);
  static bool disableBackupForDirectoryURL(const std::filesystem::path& url);
  // Lets the next use compute (and create) the data folder again, for a new data root.
  static void resetPulseDirectoryForTesting();

  // ---- Keyed archiving (only registered classes, by current or legacy name, are ever built).
  // None for none; a failure gives none and an ERROR line.
  static std::optional<platform::Data> archiveKeyedData(const std::shared_ptr<const platform::archive::Archivable>& object);
  static std::shared_ptr<platform::archive::Archivable> unarchiveKeyedData(std::span<const std::uint8_t> bytes);
  static std::shared_ptr<platform::archive::Archivable> unarchiveKeyedData(const std::optional<platform::Data>& bytes);
  // Archived class name -> current class name, for archives written under older names.
  static void addMigrationClasses(const std::vector<std::pair<std::string, std::string>>& legacyToCurrent);

  // ---- Property validation.
  static constexpr std::size_t kMaxPropertiesPerLog = 20;
  static constexpr std::size_t kMaxPropertyKeyLength = 125;    // UTF-16 units
  static constexpr std::size_t kMaxPropertyValueLength = 125;  // UTF-16 units

  // A cleaned copy: at most 20 entries (in key order), no empty keys, keys and values cut to 125
  // UTF-16 units at a character boundary. Each change is a WARNING line that begins with
  // "<type> '<logName>' : ".
  static Properties validateProperties(const Properties& properties, std::string_view logName,
                                       std::string_view type);

  // ---- Secret string and transmission target tokens.
  // The app secret inside a secret string ("S", "appsecret=S;target=T", "ios=S;android=X").
  static std::optional<std::string> appSecretFrom(std::string_view secretString);
  // The first non-empty value of a "target=" item.
  static std::optional<std::string> transmissionTargetTokenFrom(std::string_view secretString);
  // The part of a token before the first "-"; none when it is empty.
  static std::optional<std::string> targetKeyFromTargetToken(std::string_view token);
  // "o:" followed by the target key; none without one.
  static std::optional<std::string> iKeyFromTargetToken(std::string_view token);

  // ---- Hashing, formatting, masking.
  // SHA-256 of the string's UTF-8 bytes as 64 lowercase hexadecimal digits.
  static std::string sha256(std::string_view text);
  // JSON bytes written again with indentation; bytes that are not JSON come back as text.
  static std::string prettyPrintJson(const platform::Data& bytes);
  // Every case-insensitive match of `pattern` (ECMAScript) replaced by `replacementTemplate`
  // ("$1" names a group). A pattern that does not compile gives none and an ERROR line.
  static std::optional<std::string> obfuscateString(std::string_view text, std::string_view pattern,
                                                    std::string_view replacementTemplate);
};

}  // namespace tlm
