#pragma once
// User defaults: the program's small persistent settings, a dictionary of property-list values
// kept in memory and, for the file-backed store, in <data root>/Library/Preferences/defaults.json.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/data.h"
#include "platform/notification_center.h"
#include "platform/plist_value.h"
#include "platform/result.h"
#include "platform/wall_time.h"

namespace platform {

// Posted on the default centre after every set and remove, on the writer's thread; the object is
// the store.
inline constexpr char kUserDefaultsDidChangeNotification[] = "NSUserDefaultsDidChangeNotification";

inline constexpr char kUserDefaultsErrorDomain[] = "platform.UserDefaults";

// Every member may be called from any thread.
class UserDefaults {
 public:
  // The process-wide store, file-backed at `standardFilePath()` (read when first used).
  static UserDefaults& standard();
  // Test seams: install a store, or drop it so the next `standard()` opens the file of the data
  // root then current. Only while no other thread uses the old store.
  static void setForTesting(std::shared_ptr<UserDefaults> store);
  static void resetForTesting();
  // <data root>/Library/Preferences/defaults.json
  static std::filesystem::path standardFilePath();

  static std::shared_ptr<UserDefaults> createInMemory();
  // Reads `file` if it exists. A file that cannot be read or decoded is renamed aside (to
  // "<name>.corrupt-<n>") and the store starts empty. Every change rewrites the whole file
  // atomically (a hidden temporary of the file layer's beside it, put in its place) on the store's
  // own writing thread, and the call returns once that write has ended, so a crash right after a
  // `set` keeps the value. A write that has not ended within kWriteWaitLimit (its disk stopped
  // answering: a stuck network disk) goes on by itself and the call returns without it, and while
  // it hangs later changes do not wait for the disk either: the values stay in memory, and the
  // newest of them is written once the disk answers, unless the process ends first
  // (unwrittenAtQuit). So no thread, the main one at quit least of all, is held by the file for
  // longer than that. Values handed to the writer after newer ones were are dropped: a snapshot
  // never lands over a newer one.
  static std::shared_ptr<UserDefaults> createFileBacked(std::filesystem::path file);
  // How long a change waits for its write to the file, on the platform clock.
  static constexpr Duration kWriteWaitLimit = std::chrono::seconds{2};

  // The hidden temporaries ended runs left beside the standard file (their writes never ended:
  // the process was killed, or quitting stopped waiting for the disk) are removed: the file
  // layer's marked ones whose writer ended (platform::removeLeftTemporaries); those of a running
  // instance and every other item stay. Only in the process of the program that owns the data root. Any thread; blocks on the
  // disk. The paths removed.
  static std::vector<std::filesystem::path> removeLeftTemporaries();

  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The stored value, or none when the key is absent: the way to tell absent from false or 0.
  std::optional<plist::Value> object(const std::string& key) const;

  // Typed reads with the usual coercions; an absent key or a value that does not coerce reads as
  // false, 0, 0.0 or none.
  bool boolean(const std::string& key) const;
  std::int64_t integer(const std::string& key) const;
  double real(const std::string& key) const;
  std::optional<std::string> string(const std::string& key) const;
  std::optional<Data> data(const std::string& key) const;           // data values only
  std::optional<WallTime> date(const std::string& key) const;       // date values only
  std::optional<plist::Array> array(const std::string& key) const;  // array values only
  std::optional<plist::Dict> dict(const std::string& key) const;    // dictionary values only

  void set(const std::string& key, plist::Value value);
  void set(const std::string& key, WallTime date) { set(key, plist::Date{secondsSince1970(date)}); }
  void remove(const std::string& key);
  std::vector<std::string> allKeys() const;

  // What quitting leaves unwritten: when a write the store stopped waiting for (its disk did not
  // answer) has not ended, the line that says the latest changes are not in the file; none when
  // they are, or are on their way to a disk that answers. Any thread.
  std::optional<std::string> unwrittenAtQuit() const;
  // At the process's end: says that line of the standard store, if one was opened, on standard
  // error.
  static void sayWhatQuittingLeavesUnwritten();

  // Tests: `hook` runs on a changing thread between the snapshot of the values it takes and its
  // hand-over to the writer (none: no hook), so that a test can hold it there while other threads
  // change and write; `waitForWritesForTesting` returns once every write handed over has ended.
  void setBeforeHandOverForTesting(std::function<void(std::uint64_t snapshot)> hook);
  void waitForWritesForTesting();

  // Writes the file when it lags behind the values (an earlier write failed or has not ended);
  // reports that write's outcome, waiting for it as a change does: while a write hangs, an error
  // at once (in-memory stores: always success).
  Result<void> synchronize();

  // Calls `handler` with the new value (none: removed) after a set or remove that really changes
  // the value of `key`, on the writer's thread or through `executor`.
  [[nodiscard]] ObserverToken observe(const std::string& key,
                                      std::function<void(const std::optional<plist::Value>&)> handler,
                                      Executor executor = nullptr);

  // The backing file; empty for an in-memory store.
  const std::filesystem::path& file() const { return file_; }

 private:
  struct Writer;

  explicit UserDefaults(std::filesystem::path file);
  void load();
  // Brings the file up to the values as of `version` (and whatever came since) unless a write
  // already did, waiting for that write at most kWriteWaitLimit.
  Result<void> persist(std::uint64_t version);
  void didChange(const std::string& key, bool changed, const std::optional<plist::Value>& now);

  const std::filesystem::path file_;

  mutable std::mutex mutex_;  // guards values_, version_
  plist::Dict values_;
  std::uint64_t version_ = 0;  // counts changes of values_

  // The writes of the file, shared with the writing thread (none for an in-memory store).
  const std::shared_ptr<Writer> writer_;

  NotificationCenter keyObservers_;  // one notification name per observed key
};

// The coercions behind the typed reads, for callers that hold a value.
namespace defaults {

// Booleans as they are; numbers when non-zero; strings that start (after white space, an optional
// sign and zeros) with Y, y, T, t or a digit 1-9 ("YES", "true", "1").
bool boolFrom(const plist::Value& value);
// Booleans as 0/1; integers; reals truncated toward zero and clamped (NaN is 0); strings by their
// leading decimal integer (sign and digits after white space, clamped).
std::int64_t integerFrom(const plist::Value& value);
// Booleans as 0/1; numbers; strings by their leading decimal number.
double realFrom(const plist::Value& value);
// Strings; numbers and booleans in decimal.
std::optional<std::string> stringFrom(const plist::Value& value);

// The file's JSON: an object of key to value. Booleans, integers and strings are plain JSON;
// other values are tagged objects {"$type": "real"|"data"|"date"|"dict", "value": ...} (data in
// base64; reals and dates as numbers, or "nan", "inf", "-inf"); arrays are JSON arrays; a
// dictionary is a plain object unless it holds a "$type" key itself.
std::string encodeJson(const plist::Dict& values);
// None when the text is not such an object.
std::optional<plist::Dict> decodeJson(std::string_view text);

}  // namespace defaults

}  // namespace platform
