#pragma once
// The application bundle: its identifier, its Info map (compiled in from bundle_info.json with
// the build's version), where the executable lies and where resources are found. Tests replace
// the main bundle to see how callers behave with other Info values.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/plist_value.h"

namespace platform {

class Bundle {
 public:
  struct Config {
    std::string identifier;
    plist::Dict info;
    std::filesystem::path executablePath;
    std::vector<std::filesystem::path> resourceFolders;  // searched in order
  };

  explicit Bundle(Config config);

  // The running program's bundle (or the one a test installed). Safe from any thread.
  static std::shared_ptr<const Bundle> main();
  // Installs `bundle` as main and returns the one before; nullptr goes back to the built-in one.
  static std::shared_ptr<const Bundle> setMainForTesting(std::shared_ptr<const Bundle> bundle);
  // The built-in configuration: the compiled-in Info map, /proc/self/exe, and the resource
  // folders "resources" beside the executable and "../share/velto" above it.
  static Config builtInConfig();

  const std::string& identifier() const { return config_.identifier; }
  const plist::Dict& infoDictionary() const { return config_.info; }
  std::optional<plist::Value> infoValue(const std::string& key) const;
  // The value under `key` when it is a string.
  std::optional<std::string> infoString(const std::string& key) const;
  const std::filesystem::path& executablePath() const { return config_.executablePath; }
  const std::vector<std::filesystem::path>& resourceFolders() const { return config_.resourceFolders; }
  // The first existing "<name>.<extension>" (or "<name>" for an empty extension) in the resource
  // folders. Names with a path separator or ".." are refused.
  std::optional<std::filesystem::path> resource(const std::string& name, const std::string& extension) const;

 private:
  Config config_;
};

// JSON text to a property-list value (objects keep their key order); none when it does not parse.
std::optional<plist::Value> plistFromJSON(const std::string& json);

}  // namespace platform
