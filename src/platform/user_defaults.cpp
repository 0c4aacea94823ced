#include "platform/user_defaults.h"

#include <sys/types.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/base64.h"
#include "platform/clock_wait.h"
#include "platform/data_root.h"
#include "platform/dispatch_queue.h"
#include "platform/file_manager.h"
#include "platform/left_temporaries.h"
#include "platform/log.h"
#include "platform/number_text.h"
#include "platform/singleton.h"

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

// The file's permissions when it is made: only this user reads the settings (a setting may hold
// a secret, such as the telemetry's).
constexpr mode_t kFileMode = 0600;

// Replaces `file` with `bytes` so that a crash at any point leaves either the old or the new
// contents: the file layer's atomic write, into a folder made first. On the writing thread.
Result<void> writeFile(const std::filesystem::path& file, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  Result<void> written =
      FileManager::defaultManager().writeAtomically(file, Data(bytes.begin(), bytes.end()), kFileMode);
  if (written) return {};
  return Error{kUserDefaultsErrorDomain, written.error().code, written.error().description, nullptr};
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

// --- the writes of the file ------------------------------------------------------------------

// One write at a time, on a queue of the store's own, each of the newest values handed over by
// then, so that changes made while one is under way are written together by the next. A caller
// waits for the write that holds its change, but never long for a disk that does not answer: the
// write goes on without it, and the values stay in memory until it ends.
struct UserDefaults::Writer : ClockWaitSignal, std::enable_shared_from_this<UserDefaults::Writer> {
  explicit Writer(std::filesystem::path file) : file(std::move(file)) {}

  // Any thread. Whether the file holds the values as of `version`.
  bool holds(std::uint64_t version) {
    std::lock_guard lock(mutex);
    return written >= version;
  }
  // Any thread. Hands the values as of `snapshot` (`bytes`) over unless newer ones were (they hold
  // its changes: an older snapshot written after them would take theirs away), and waits until a
  // write that held `version` has ended, at most kWriteWaitLimit on the platform clock, and not at
  // all while a write hangs; that write's outcome, else an error: still on its way.
  Result<void> write(std::string bytes, std::uint64_t snapshot, std::uint64_t version);
  // The writing thread: writes the newest values handed over until none are left.
  void drain();

  const std::filesystem::path file;
  // What follows is guarded by the mutex.
  std::shared_ptr<DispatchQueue> queue;  // made at the first write
  struct Values {
    std::string bytes;
    std::uint64_t version = 0;
  };
  std::optional<Values> pending;  // the newest values no write has taken yet
  std::uint64_t underWay = 0;     // the values of the write under way (0: none)
  bool draining = false;          // a drain is queued or under way
  bool hanging = false;           // a write outlasted a caller's wait and has not ended yet
  std::uint64_t written = 0;      // the newest values the file holds (0: as it was read)
  std::uint64_t tried = 0;        // the newest values a write that ended was for
  std::optional<Error> failure;   // why the last write that ended failed; none when it did not
  // Tests: runs on the caller's thread between taking a snapshot and handing it over.
  std::function<void(std::uint64_t snapshot)> beforeHandOver;
};

Result<void> UserDefaults::Writer::write(std::string bytes, std::uint64_t snapshot, std::uint64_t version) {
  const Deadline deadline = Deadline::monotonicAt(Clock::shared()->now() + kWriteWaitLimit);
  Result<void> outcome;
  bool stoppedWaiting = false;
  {
    std::unique_lock lock(mutex);
    // Only values newer than all handed over so far: those in the file, on their way into it, or
    // waiting for a write.
    if (snapshot > std::max({written, underWay, pending ? pending->version : 0}))
      pending = Values{std::move(bytes), snapshot};
    if (pending && !draining) {
      draining = true;
      if (queue == nullptr) queue = DispatchQueue::createSerial("velto.user-defaults", QoS::utility);
      queue->async([self = shared_from_this()] { self->drain(); });
    }
    if (!hanging)
      waitOnClock(shared_from_this(), lock, deadline,
                  [&] { return written >= version || tried >= version || hanging; });
    if (written >= version) {
      outcome = {};
    } else if (tried >= version && failure) {
      outcome = *failure;
    } else {
      stoppedWaiting = !std::exchange(hanging, true);
      // Whoever else waits for that write stops too.
      if (stoppedWaiting) changed.notify_all();
      outcome = Error{kUserDefaultsErrorDomain, ETIMEDOUT,
                      "The user defaults are still being written to " + file.string() + ": the disk does not answer",
                      nullptr};
    }
  }
  if (stoppedWaiting) {
    log::system("Stopped waiting for the user defaults to be written to " + file.string() + " after " +
                    durationText(kWriteWaitLimit) +
                    ": the disk does not answer. The changes stay in memory and are written if it answers "
                    "before Velto quits.",
                log::kLevelWarning);
  }
  return outcome;
}

void UserDefaults::Writer::drain() {
  std::unique_lock lock(mutex);
  while (pending) {
    Values values = std::move(*pending);
    pending.reset();
    underWay = values.version;
    lock.unlock();
    Result<void> outcome = writeFile(file, values.bytes);
    if (!outcome) log::system("Could not save user defaults: " + outcome.error().description, log::kLevelError);
    lock.lock();
    underWay = 0;
    tried = std::max(tried, values.version);
    if (outcome) {
      written = std::max(written, values.version);
      failure.reset();
    } else {
      failure = outcome.error();
    }
    // The disk answered: the next change waits for its write again.
    hanging = false;
    changed.notify_all();
  }
  draining = false;
}

// --- UserDefaults ----------------------------------------------------------------------------

UserDefaults& UserDefaults::standard() { return standardSlot().get(); }

void UserDefaults::setForTesting(std::shared_ptr<UserDefaults> store) {
  standardSlot().set(std::move(store));
}

void UserDefaults::resetForTesting() { setForTesting(nullptr); }

std::filesystem::path UserDefaults::standardFilePath() {
  return dataRoot() / "Library" / "Preferences" / "defaults.json";
}

std::vector<std::filesystem::path> UserDefaults::removeLeftTemporaries() {
  return platform::removeLeftTemporaries(standardFilePath().parent_path());
}

std::shared_ptr<UserDefaults> UserDefaults::createInMemory() {
  return std::shared_ptr<UserDefaults>(new UserDefaults({}));
}

std::shared_ptr<UserDefaults> UserDefaults::createFileBacked(std::filesystem::path file) {
  std::shared_ptr<UserDefaults> store(new UserDefaults(std::move(file)));
  store->load();
  return store;
}

UserDefaults::UserDefaults(std::filesystem::path file)
    : file_(std::move(file)), writer_(file_.empty() ? nullptr : std::make_shared<Writer>(file_)) {}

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
    version = version_;
  }
  return persist(version);
}

// On the caller's thread, after its change (if any) is in values_; cheap when the file is already
// current.
Result<void> UserDefaults::persist(std::uint64_t version) {
  if (writer_ == nullptr || writer_->holds(version)) return {};
  std::string bytes;
  std::uint64_t snapshot = 0;
  {
    std::lock_guard lock(mutex_);
    bytes = defaults::encodeJson(values_);
    snapshot = version_;
  }
  // Another thread may take a newer snapshot and hand it over first: the writer keeps the newest.
  std::function<void(std::uint64_t)> hold;
  {
    std::lock_guard lock(writer_->mutex);
    hold = writer_->beforeHandOver;
  }
  if (hold) hold(snapshot);
  return writer_->write(std::move(bytes), snapshot, version);
}

void UserDefaults::setBeforeHandOverForTesting(std::function<void(std::uint64_t snapshot)> hook) {
  if (writer_ == nullptr) return;
  std::lock_guard lock(writer_->mutex);
  writer_->beforeHandOver = std::move(hook);
}

void UserDefaults::waitForWritesForTesting() {
  if (writer_ == nullptr) return;
  std::shared_ptr<DispatchQueue> queue;
  {
    std::lock_guard lock(writer_->mutex);
    queue = writer_->queue;
  }
  if (queue != nullptr) queue->sync([] {});
}

std::optional<std::string> UserDefaults::unwrittenAtQuit() const {
  if (writer_ == nullptr) return std::nullopt;
  std::uint64_t version = 0;
  {
    std::lock_guard lock(mutex_);
    version = version_;
  }
  std::lock_guard lock(writer_->mutex);
  // Only a write a change stopped waiting for: one under way on a disk that answers is not said.
  if (writer_->written >= version || !writer_->hanging) return std::nullopt;
  return "The latest changes of the user defaults are not written to " + file_.string() +
         ": the disk did not answer before Velto quit.";
}

void UserDefaults::sayWhatQuittingLeavesUnwritten() {
  auto store = standardSlot().current();
  if (store == nullptr) return;
  if (auto unwritten = store->unwrittenAtQuit()) log::system(*unwritten, log::kLevelError);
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
