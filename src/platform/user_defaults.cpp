#include "platform/user_defaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/base64.h"
#include "platform/data_root.h"
#include "platform/log.h"
#include "platform/singleton.h"
#include "platform/write_all.h"

namespace platform {

namespace {

using Json = nlohmann::ordered_json;

constexpr char kTypeKey[] = "$type";
constexpr char kValueKey[] = "value";
constexpr char kNewValueKey[] = "new";
constexpr char kKeyNotificationPrefix[] = "key:";  // never empty, so no key means "any name"
// Deeper nesting in a file is taken for damage (and would exhaust the stack when decoding).
constexpr int kMaxNestingDepth = 200;
constexpr int kMaxCorruptCopies = 1000;

// --- coercion helpers ----------------------------------------------------------------------

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view skipSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::int64_t clampToInteger(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or above it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);  // truncates toward zero
}

std::int64_t leadingInteger(std::string_view s) {
  s = skipSpace(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Accumulate as a negative number so INT64_MIN fits.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : s) {
    if (c < '0' || c > '9') break;
    const int digit = c - '0';
    if (value < (kMin + digit) / 10) {
      return negative ? kMin : std::numeric_limits<std::int64_t>::max();
    }
    value = value * 10 - digit;
  }
  if (negative) return value;
  return value == kMin ? std::numeric_limits<std::int64_t>::max() : -value;
}

double leadingReal(std::string_view s) {
  s = skipSpace(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  (void)end;
  return ec == std::errc() ? value : 0.0;
}

template <typename T>
std::string shortest(T value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// --- JSON ------------------------------------------------------------------------------------

Json encodeNumberText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return value;
}

std::optional<double> decodeNumberText(const Json& json) {
  if (json.is_number()) return json.get<double>();
  if (!json.is_string()) return std::nullopt;
  const auto& text = json.get_ref<const std::string&>();
  if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (text == "inf") return std::numeric_limits<double>::infinity();
  if (text == "-inf") return -std::numeric_limits<double>::infinity();
  return std::nullopt;
}

Json tagged(const char* type, Json value) {
  Json json = Json::object();
  json[kTypeKey] = type;
  json[kValueKey] = std::move(value);
  return json;
}

Json encodeValue(const plist::Value& value);

Json encodeDict(const plist::Dict& dict) {
  Json json = Json::object();
  for (const auto& [key, value] : dict) json[key] = encodeValue(value);
  return json;
}

Json encodeValue(const plist::Value& value) {
  switch (value.type()) {
    case plist::Value::Type::Boolean:
      return value.boolean();
    case plist::Value::Type::Integer:
      return value.integer();
    case plist::Value::Type::Real:
      return tagged("real", encodeNumberText(value.real()));
    case plist::Value::Type::String:
      return value.string();
    case plist::Value::Type::Data:
      return tagged("data", base64Encode(value.data()));
    case plist::Value::Type::Date:
      return tagged("date", encodeNumberText(value.date().secondsSince1970));
    case plist::Value::Type::Array: {
      Json json = Json::array();
      for (const auto& item : value.array()) json.push_back(encodeValue(item));
      return json;
    }
    case plist::Value::Type::Dict: {
      Json json = encodeDict(value.dict());
      return value.dict().contains(kTypeKey) ? tagged("dict", std::move(json)) : json;
    }
  }
  return nullptr;
}

std::optional<plist::Value> decodeValue(const Json& json, int depth);

std::optional<plist::Dict> decodeDict(const Json& json, int depth) {
  if (!json.is_object() || depth > kMaxNestingDepth) return std::nullopt;
  plist::Dict dict;
  for (const auto& [key, item] : json.items()) {
    auto value = decodeValue(item, depth + 1);
    if (!value) return std::nullopt;
    dict.set(key, std::move(*value));
  }
  return dict;
}

std::optional<plist::Value> decodeTagged(const Json& json, int depth) {
  if (json.size() != 2 || !json.contains(kValueKey) || !json[kTypeKey].is_string()) return std::nullopt;
  const auto& type = json[kTypeKey].get_ref<const std::string&>();
  const Json& payload = json[kValueKey];
  if (type == "real") {
    auto number = decodeNumberText(payload);
    if (number) return plist::Value(*number);
  } else if (type == "date") {
    auto number = decodeNumberText(payload);
    if (number) return plist::Value(plist::Date{*number});
  } else if (type == "data") {
    if (!payload.is_string()) return std::nullopt;
    auto bytes = base64Decode(payload.get_ref<const std::string&>());
    if (bytes) return plist::Value(std::move(*bytes));
  } else if (type == "dict") {
    auto dict = decodeDict(payload, depth + 1);
    if (dict) return plist::Value(std::move(*dict));
  }
  return std::nullopt;
}

std::optional<plist::Value> decodeValue(const Json& json, int depth) {
  if (depth > kMaxNestingDepth) return std::nullopt;
  switch (json.type()) {
    case Json::value_t::boolean:
      return plist::Value(json.get<bool>());
    case Json::value_t::number_integer:
      return plist::Value(json.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      const auto n = json.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return plist::Value(static_cast<std::int64_t>(n));
    }
    // An untagged fraction is not what this store writes, but it is plainly a real.
    case Json::value_t::number_float:
      return plist::Value(json.get<double>());
    case Json::value_t::string:
      return plist::Value(json.get<std::string>());
    case Json::value_t::array: {
      plist::Array array;
      array.reserve(json.size());
      for (const auto& item : json) {
        auto value = decodeValue(item, depth + 1);
        if (!value) return std::nullopt;
        array.push_back(std::move(*value));
      }
      return plist::Value(std::move(array));
    }
    case Json::value_t::object: {
      if (json.contains(kTypeKey)) return decodeTagged(json, depth);
      auto dict = decodeDict(json, depth);
      if (dict) return plist::Value(std::move(*dict));
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

// --- files -----------------------------------------------------------------------------------

Error fileError(const std::string& what, const std::filesystem::path& path, int code) {
  return Error{kUserDefaultsErrorDomain, code, what + " " + path.string() + ": " + std::strerror(code),
               nullptr};
}

// Replaces `file` with `bytes` so that a crash at any point leaves either the old or the new
// contents: a temporary file beside it, flushed to disk, renamed over it, and the folder flushed.
Result<void> writeAtomically(const std::filesystem::path& file, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::string temp = file.string() + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fileError("Could not create a file beside", file, errno);
  if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return fileError("Could not write", temp, code);
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return fileError("Could not replace", file, code);
  }
  const int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

enum class ReadOutcome { missing, read, failed };

ReadOutcome readFile(const std::filesystem::path& file, std::string& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::error_code ec;
    return std::filesystem::exists(file, ec) || ec ? ReadOutcome::failed : ReadOutcome::missing;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return ReadOutcome::failed;
  out = std::move(buffer).str();
  return ReadOutcome::read;
}

void moveAside(const std::filesystem::path& file) {
  for (int n = 1; n <= kMaxCorruptCopies; ++n) {
    std::filesystem::path aside = file;
    aside += ".corrupt-" + std::to_string(n);
    std::error_code ec;
    if (std::filesystem::exists(aside, ec)) continue;
    std::filesystem::rename(file, aside, ec);
    if (ec) break;
    log::system("Could not read the user defaults file " + file.string() + "; moved it to " + aside.string() +
                    " and started empty",
                log::kLevelWarning);
    return;
  }
  log::system("Could not read the user defaults file " + file.string() + " nor move it aside; started empty",
              log::kLevelError);
}

// --- the standard store ----------------------------------------------------------------------

auto& standardSlot() {
  static Singleton slot([] { return UserDefaults::createFileBacked(UserDefaults::standardFilePath()); });
  return slot;
}

}  // namespace

// --- coercions -------------------------------------------------------------------------------

namespace defaults {

bool boolFrom(const plist::Value& value) {
  switch (value.type()) {
    case plist::Value::Type::Boolean:
      return value.boolean();
    case plist::Value::Type::Integer:
      return value.integer() != 0;
    case plist::Value::Type::Real:
      return !std::isnan(value.real()) && value.real() != 0.0;
    case plist::Value::Type::String: {
      std::string_view s = skipSpace(value.string());
      if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
      while (!s.empty() && s.front() == '0') s.remove_prefix(1);
      if (s.empty()) return false;
      const char c = s.front();
      return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    default:
      return false;
  }
}

std::int64_t integerFrom(const plist::Value& value) {
  switch (value.type()) {
    case plist::Value::Type::Boolean:
      return value.boolean() ? 1 : 0;
    case plist::Value::Type::Integer:
      return value.integer();
    case plist::Value::Type::Real:
      return clampToInteger(value.real());
    case plist::Value::Type::String:
      return leadingInteger(value.string());
    default:
      return 0;
  }
}

double realFrom(const plist::Value& value) {
  switch (value.type()) {
    case plist::Value::Type::Boolean:
      return value.boolean() ? 1.0 : 0.0;
    case plist::Value::Type::Integer:
      return static_cast<double>(value.integer());
    case plist::Value::Type::Real:
      return value.real();
    case plist::Value::Type::String:
      return leadingReal(value.string());
    default:
      return 0.0;
  }
}

std::optional<std::string> stringFrom(const plist::Value& value) {
  switch (value.type()) {
    case plist::Value::Type::String:
      return value.string();
    case plist::Value::Type::Boolean:
      return value.boolean() ? "1" : "0";
    case plist::Value::Type::Integer:
      return shortest(value.integer());
    case plist::Value::Type::Real:
      return shortest(value.real());
    default:
      return std::nullopt;
  }
}

std::string encodeJson(const plist::Dict& values) { return encodeDict(values).dump(2) + "\n"; }

std::optional<plist::Dict> decodeJson(std::string_view text) {
  Json json = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return std::nullopt;
  return decodeDict(json, 0);
}

}  // namespace defaults

// --- UserDefaults ----------------------------------------------------------------------------

UserDefaults& UserDefaults::standard() { return standardSlot().get(); }

void UserDefaults::setForTesting(std::shared_ptr<UserDefaults> store) {
  standardSlot().set(std::move(store));
}

void UserDefaults::resetForTesting() { setForTesting(nullptr); }

std::filesystem::path UserDefaults::standardFilePath() {
  return dataRoot() / "Library" / "Preferences" / "defaults.json";
}

std::shared_ptr<UserDefaults> UserDefaults::createInMemory() {
  return std::shared_ptr<UserDefaults>(new UserDefaults({}));
}

std::shared_ptr<UserDefaults> UserDefaults::createFileBacked(std::filesystem::path file) {
  std::shared_ptr<UserDefaults> store(new UserDefaults(std::move(file)));
  store->load();
  return store;
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

UserDefaults::~UserDefaults() = default;

void UserDefaults::load() {
  std::string text;
  switch (readFile(file_, text)) {
    case ReadOutcome::missing:
      return;
    case ReadOutcome::failed:
      moveAside(file_);
      return;
    case ReadOutcome::read:
      break;
  }
  auto values = defaults::decodeJson(text);
  if (!values) {
    moveAside(file_);
    return;
  }
  std::lock_guard lock(mutex_);
  values_ = std::move(*values);
}

std::optional<plist::Value> UserDefaults::object(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const plist::Value* value = values_.find(key);
  return value ? std::optional<plist::Value>(*value) : std::nullopt;
}

bool UserDefaults::boolean(const std::string& key) const {
  auto value = object(key);
  return value && defaults::boolFrom(*value);
}

std::int64_t UserDefaults::integer(const std::string& key) const {
  auto value = object(key);
  return value ? defaults::integerFrom(*value) : 0;
}

double UserDefaults::real(const std::string& key) const {
  auto value = object(key);
  return value ? defaults::realFrom(*value) : 0.0;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
  auto value = object(key);
  return value ? defaults::stringFrom(*value) : std::nullopt;
}

std::optional<Data> UserDefaults::data(const std::string& key) const {
  auto value = object(key);
  if (!value || !value->isData()) return std::nullopt;
  return value->data();
}

std::optional<WallTime> UserDefaults::date(const std::string& key) const {
  auto value = object(key);
  if (!value || !value->isDate()) return std::nullopt;
  return wallTimeFromSecondsSince1970(value->date().secondsSince1970);
}

std::optional<plist::Array> UserDefaults::array(const std::string& key) const {
  auto value = object(key);
  if (!value || !value->isArray()) return std::nullopt;
  return value->array();
}

std::optional<plist::Dict> UserDefaults::dict(const std::string& key) const {
  auto value = object(key);
  if (!value || !value->isDict()) return std::nullopt;
  return value->dict();
}

void UserDefaults::set(const std::string& key, plist::Value value) {
  bool changed = false;
  std::uint64_t version = 0;
  std::optional<plist::Value> now = value;
  {
    std::lock_guard lock(mutex_);
    const plist::Value* old = values_.find(key);
    changed = !old || !(*old == value);
    if (changed) {
      values_.set(key, std::move(value));
      ++version_;
    }
    version = version_;
  }
  (void)persist(version);
  didChange(key, changed, now);
}

void UserDefaults::remove(const std::string& key) {
  bool changed = false;
  std::uint64_t version = 0;
  {
    std::lock_guard lock(mutex_);
    changed = values_.remove(key);
    if (changed) ++version_;
    version = version_;
  }
  (void)persist(version);
  didChange(key, changed, std::nullopt);
}

std::vector<std::string> UserDefaults::allKeys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  keys.reserve(values_.size());
  for (const auto& entry : values_) keys.push_back(entry.first);
  return keys;
}

Result<void> UserDefaults::synchronize() {
  std::uint64_t version = 0;
  {
    std::lock_guard lock(mutex_);
    if (!dirty_) return {};
    version = version_;
  }
  return persist(version);
}

// Runs on the writer's thread, after its change (if any) is in values_; cheap when the file is
// already current.
Result<void> UserDefaults::persist(std::uint64_t version) {
  if (file_.empty()) return {};
  std::lock_guard fileLock(fileMutex_);
  // A writer that came later has already written a state that includes this change.
  if (writtenVersion_ >= version && !lastWriteError_) return {};
  std::string bytes;
  std::uint64_t snapshot = 0;
  {
    std::lock_guard lock(mutex_);
    bytes = defaults::encodeJson(values_);
    snapshot = version_;
  }
  Result<void> written = writeAtomically(file_, bytes);
  std::lock_guard lock(mutex_);
  if (written.ok()) {
    writtenVersion_ = snapshot;
    lastWriteError_.reset();
    dirty_ = version_ != snapshot;
  } else {
    lastWriteError_ = written.error();
    dirty_ = true;
    log::system("Could not save user defaults: " + written.error().description, log::kLevelError);
  }
  return written;
}

void UserDefaults::didChange(const std::string& key, bool changed, const std::optional<plist::Value>& now) {
  NotificationCenter::defaultCenter().post(kUserDefaultsDidChangeNotification, this);
  if (changed) keyObservers_.post(kKeyNotificationPrefix + key, this, {{kNewValueKey, now}});
}

ObserverToken UserDefaults::observe(const std::string& key,
                                    std::function<void(const std::optional<plist::Value>&)> handler,
                                    Executor executor) {
  return keyObservers_.addObserver(
      kKeyNotificationPrefix + key, nullptr,
      [handler = std::move(handler)](const Notification& notification) {
        const auto* now = notification.value<std::optional<plist::Value>>(kNewValueKey);
        handler(now ? *now : std::nullopt);
      },
      std::move(executor));
}

}  // namespace platform
