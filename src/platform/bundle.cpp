/*
 * Builds the main Bundle lazily. Its Info map is JSON text compiled into the binary and converted
 * to property-list values, its executable path is read from /proc/self/exe, and its two resource
 * folders are derived from that path. A mutex-guarded shared pointer holds the main bundle, and
 * tests can swap it. Every lookup reads from the immutable Config.
 */
#include "platform/bundle.h"

#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

namespace platform {

namespace {

constexpr const char* kBuiltInInfoJSON =
#include "platform/bundle_info_json.inc"
    ;
// Bounds the recursion of fromJSON on deeply nested input.
constexpr int kMaxJSONDepth = 64;

// Converts recursively. A single unsupported value anywhere, such as a null, fails the whole
// conversion.
std::optional<plist::Value> fromJSON(const nlohmann::ordered_json& json, int depth) {
  if (depth > kMaxJSONDepth) return std::nullopt;
  switch (json.type()) {
    case nlohmann::ordered_json::value_t::boolean: return plist::Value(json.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer: return plist::Value(json.get<std::int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned: {
      const auto value = json.get<std::uint64_t>();
      // An unsigned value above INT64_MAX becomes a double and may lose precision. Smaller values
      // stay exact as int64.
      if (value > static_cast<std::uint64_t>(INT64_MAX)) return plist::Value(static_cast<double>(value));
      return plist::Value(static_cast<std::int64_t>(value));
    }
    case nlohmann::ordered_json::value_t::number_float: return plist::Value(json.get<double>());
    case nlohmann::ordered_json::value_t::string: return plist::Value(json.get<std::string>());
    case nlohmann::ordered_json::value_t::array: {
      plist::Array array;
      for (const auto& item : json) {
        auto value = fromJSON(item, depth + 1);
        if (!value) return std::nullopt;
        array.push_back(std::move(*value));
      }
      return plist::Value(std::move(array));
    }
    case nlohmann::ordered_json::value_t::object: {
      plist::Dict dict;
      // ordered_json yields items in insertion order, so the Dict keeps the JSON key order.
      for (const auto& [key, item] : json.items()) {
        auto value = fromJSON(item, depth + 1);
        if (!value) return std::nullopt;
        dict.set(key, std::move(*value));
      }
      return plist::Value(std::move(dict));
    }
    default: return std::nullopt;  // null and binary have no property-list form
  }
}

std::mutex gMainMutex;
std::shared_ptr<const Bundle> gMain;  // guarded by gMainMutex

}  // namespace

std::optional<plist::Value> plistFromJSON(const std::string& json) {
  // With exceptions off, a parse failure comes back as a discarded value rather than a throw.
  auto parsed = nlohmann::ordered_json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return fromJSON(parsed, 0);
}

Bundle::Bundle(Config config) : config_(std::move(config)) {}

Bundle::Config Bundle::builtInConfig() {
  Config config;
  // If the Info text fails to parse or is not an object, the Info map stays empty and so does the
  // identifier.
  if (auto info = plistFromJSON(kBuiltInInfoJSON); info && info->isDict()) config.info = info->dict();
  if (const auto* id = config.info.find("CFBundleIdentifier"); id && id->isString()) {
    config.identifier = id->string();
  }
  std::error_code ec;
  // The error_code form does not throw. On failure the path is empty, the parent folder is empty,
  // and no resource folders are set.
  config.executablePath = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto folder = config.executablePath.parent_path();
  if (!folder.empty()) {
    config.resourceFolders = {folder / "resources", folder.parent_path() / "share" / "velto"};
  }
  return config;
}

std::shared_ptr<const Bundle> Bundle::main() {
  std::lock_guard lock(gMainMutex);
  // The bundle is built once, on the first call, under the lock. After setMainForTesting(nullptr),
  // the next call builds it again.
  if (!gMain) gMain = std::make_shared<const Bundle>(builtInConfig());
  return gMain;
}

std::shared_ptr<const Bundle> Bundle::setMainForTesting(std::shared_ptr<const Bundle> bundle) {
  std::lock_guard lock(gMainMutex);
  // Hands back the previous bundle so a test can restore it.
  return std::exchange(gMain, std::move(bundle));
}

std::optional<plist::Value> Bundle::infoValue(const std::string& key) const {
  if (const auto* value = config_.info.find(key)) return *value;
  return std::nullopt;
}

std::optional<std::string> Bundle::infoString(const std::string& key) const {
  const auto* value = config_.info.find(key);
  if (!value || !value->isString()) return std::nullopt;
  return value->string();
}

std::optional<std::filesystem::path> Bundle::resource(const std::string& name, const std::string& extension) const {
  // Refuses a slash, a NUL, or a part that is exactly "..", so the joined name cannot leave the
  // resource folders.
  auto unsafe = [](const std::string& part) {
    return part.find('/') != std::string::npos || part.find('\0') != std::string::npos || part == "..";
  };
  if (name.empty() || unsafe(name) || unsafe(extension)) return std::nullopt;
  // For example, "palette" and "gpl" give "palette.gpl".
  const std::string file = extension.empty() ? name : name + "." + extension;
  for (const auto& folder : config_.resourceFolders) {
    std::error_code ec;
    const auto candidate = folder / file;
    // An error counts as not found. The first folder in order that has a regular file wins.
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace platform
