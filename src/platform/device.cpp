/*
 * Reads the machine's facts into an immutable Device: uname fields, the DMI vendor file,
 * os-release and the locale variables, each passed through cleanValue, with fallbacks for anything
 * missing. current() caches one such read for the whole process. Screen size is a mutex-guarded
 * global that the host sets. The vendor identifier is read from or written under the data root
 * while holding its own mutex.
 */
#include "platform/device.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>

#include "platform/container.h"
#include "platform/file_manager.h"
#include "platform/utf8.h"
#include "platform/uuid.h"

namespace platform {

namespace {

// This is the byte limit passed to readFile; a failed read becomes an empty string, and callers
// treat that as missing.
constexpr std::size_t kMaxReadBytes = 64 * 1024;

std::string readSmallFile(const std::filesystem::path& path) {
  auto bytes = FileManager::defaultManager().readFile(path, kMaxReadBytes);
  if (!bytes) return {};
  return std::string(bytes->begin(), bytes->end());
}

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// KEY=value lines of an os-release file.
std::string osReleaseValue(const std::string& content, std::string_view key) {
  // The first line whose text starts with exactly KEY= wins. "NAME" does not match
  // "PRETTY_NAME=..." because the key must start the trimmed line and be followed at once by '='.
  // The result is empty when no line matches.
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string_view line = trim(std::string_view(content).substr(start, end - start));
    start = end + 1;
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
      return Device::cleanValue(line.substr(key.size() + 1));
    }
  }
  return {};
}

std::mutex gScreenMutex;
std::optional<ScreenSize> gScreenSize;  // guarded by gScreenMutex
std::mutex gVendorIdMutex;              // serializes making the vendor identifier

}  // namespace

std::string Device::cleanValue(std::string_view raw) {
  std::string_view text = trim(raw);
  char quote = 0;
  // Quotes are removed only in a matching pair at both ends, so "\"unbalanced" keeps its quote.
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    quote = text.front();
    text = text.substr(1, text.size() - 2);
  }
  std::string out;
  for (std::size_t i = 0; i < text.size() && out.size() < kMaxValueBytes;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Inside double quotes a backslash escapes the next character (os-release follows sh
    // rules): drop the backslash and keep what follows, even another backslash.
    if (quote == '"' && c == '\\' && i + 1 < text.size()) ++i;
    const unsigned char kept = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8SequenceLength(text, i);
    // A zero length is skipped one byte at a time. Control bytes and DEL are dropped alone, so
    // "\x1b[31m" keeps "[31m". Two invalid bytes between spaces leave both spaces.
    if (length == 0 || kept < 0x20 || kept == 0x7F) {
      i += length == 0 ? 1 : length;
      continue;
    }
    // The loop stops rather than split a character: 127 ASCII bytes plus a 2-byte character would
    // make 129, over the 128 cap, so the character is left out.
    if (out.size() + length > kMaxValueBytes) break;
    out.append(text.substr(i, length));
    i += length;
  }
  // A second trim is needed because quotes or dropped characters can expose spaces at the ends.
  return std::string(trim(out));
}

std::shared_ptr<const Device> Device::read(const DeviceSources& sources) {
  const auto env = [&](const char* name) -> std::string {
    const char* value = sources.getenv ? sources.getenv(name) : std::getenv(name);
    return value ? std::string(value) : std::string();
  };
  struct utsname system{};
  // If uname fails, any field not supplied in sources becomes empty and is then left to its
  // fallback.
  const bool haveUname = ::uname(&system) == 0;
  const auto unameField = [&](const std::optional<std::string>& given, const char* fromSystem) {
    return cleanValue(given ? *given : (haveUname ? fromSystem : ""));
  };

  std::shared_ptr<Device> device(new Device());
  device->model_ = unameField(sources.unameMachine, system.machine);
  device->osBuild_ = unameField(sources.unameRelease, system.release);
  device->oemName_ = cleanValue(readSmallFile(sources.dmiVendor));
  if (device->oemName_.empty()) device->oemName_ = "Unknown";
  const std::string osRelease = readSmallFile(sources.osRelease);
  device->osName_ = osReleaseValue(osRelease, "NAME");
  if (device->osName_.empty()) device->osName_ = unameField(sources.unameSysname, system.sysname);
  device->osVersion_ = osReleaseValue(osRelease, "VERSION_ID");
  // When os-release has no VERSION_ID, the kernel release stands in for the version.
  if (device->osVersion_.empty()) device->osVersion_ = device->osBuild_;

  auto& languages = device->preferredLanguages_;
  const std::string list = env("LANGUAGE");
  // The bound start <= size lets the final segment be read. Empty segments are skipped:
  // "de_DE:en_GB::fr" gives de_DE, en_GB and fr. At most kMaxLanguages are kept.
  for (std::size_t start = 0; start <= list.size() && languages.size() < kMaxLanguages;) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string language = cleanValue(std::string_view(list).substr(start, end - start));
    if (!language.empty()) languages.push_back(std::move(language));
    start = end + 1;
  }
  // Only the first non-empty variable counts. It becomes the current locale and is appended after
  // LANGUAGE's entries, even when the same tag already appears there.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string language = cleanValue(env(name));
    if (language.empty()) continue;
    device->currentLocale_ = language;
    if (languages.size() < kMaxLanguages) languages.push_back(std::move(language));
    break;
  }
  return device;
}

std::shared_ptr<const Device> Device::current() {
  // The local static is set up once, and C++ makes that first initialization thread-safe, so later
  // changes to the environment are not seen.
  static const std::shared_ptr<const Device> device = read(DeviceSources{});
  return device;
}

long Device::timeZoneOffsetSeconds() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!::localtime_r(&now, &local)) return 0;
  // tm_gmtoff is seconds east of UTC for the local time; a failed conversion gives 0.
  return local.tm_gmtoff;
}

std::optional<ScreenSize> Device::screenSize() {
  std::lock_guard lock(gScreenMutex);
  return gScreenSize;
}

void Device::setScreenSize(std::optional<ScreenSize> size) {
  std::lock_guard lock(gScreenMutex);
  gScreenSize = size;
}

std::string Device::identifierForVendor() {
  // Holding the lock across read and write stops two threads in this process from each making and
  // storing a different identifier.
  std::lock_guard lock(gVendorIdMutex);
  const auto folder = Container::library();
  const auto path = folder / "identifierForVendor";
  // A file that holds a parsable UUID is returned in Uuid's text form. A missing or damaged file
  // leads to a fresh random one that is written atomically.
  if (auto stored = Uuid::parse(trim(readSmallFile(path)))) return stored->string();
  const std::string fresh = Uuid::random().string();
  auto& files = FileManager::defaultManager();
  if (!files.createDirectory(folder, true)) return {};
  if (!files.writeAtomically(path, Data(fresh.begin(), fresh.end()))) return {};
  return fresh;
}

}  // namespace platform
