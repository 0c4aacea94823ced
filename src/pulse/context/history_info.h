#pragma once
// Timestamped history entries of the session id, the user id and the device, and the list that
// carries a whole history in one keyed archive. Entries have no lock of their own: each history
// is read and changed only under the lock of the context or tracker that owns it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyed_archive.h"
#include "platform/wall_time.h"
#include "pulse/model/device.h"

namespace tlm {

// Entries have no equality of their own: they compare by identity.
class HistoryInfo : public platform::archive::Archivable {
 public:
  HistoryInfo() = default;
  explicit HistoryInfo(std::optional<platform::WallTime> timestamp) : timestamp(timestamp) {}

  std::optional<platform::WallTime> timestamp;

  static constexpr const char* kClassName = "TLMHistoryInfo";
  static constexpr const char* kTimestampKey = "timestampKey";
  std::string className() const override { return kClassName; }
  void encode(platform::archive::Archiver& archiver) const override;
  // An entry without a time cannot be placed in a history: it refuses the archive.
  bool decode(platform::archive::Unarchiver& unarchiver);
};

class SessionHistoryInfo : public HistoryInfo {
 public:
  SessionHistoryInfo() = default;
  SessionHistoryInfo(std::optional<platform::WallTime> timestamp, std::optional<std::string> sessionId)
      : HistoryInfo(timestamp), sessionId(std::move(sessionId)) {}

  std::optional<std::string> sessionId;

  static constexpr const char* kClassName = "TLMSessionHistoryInfo";
  static constexpr const char* kSessionIdKey = "sessionIdKey";
  std::string className() const override { return kClassName; }
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

class UserIdHistoryInfo : public HistoryInfo {
 public:
  UserIdHistoryInfo() = default;
  UserIdHistoryInfo(std::optional<platform::WallTime> timestamp, std::optional<std::string> userId)
      : HistoryInfo(timestamp), userId(std::move(userId)) {}

  std::optional<std::string> userId;

  static constexpr const char* kClassName = "TLMUserIdHistoryInfo";
  static constexpr const char* kUserIdKey = "userIdKey";
  std::string className() const override { return kClassName; }
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

class DeviceHistoryInfo : public HistoryInfo {
 public:
  DeviceHistoryInfo() = default;
  DeviceHistoryInfo(std::optional<platform::WallTime> timestamp, std::shared_ptr<const Device> device)
      : HistoryInfo(timestamp), device(std::move(device)) {}

  std::shared_ptr<const Device> device;

  static constexpr const char* kClassName = "TLMDeviceHistoryInfo";
  static constexpr const char* kDeviceKey = "deviceKey";
  std::string className() const override { return kClassName; }
  void encode(platform::archive::Archiver& archiver) const override;
  // An entry without a device answers nothing to a look-up: it refuses the archive.
  bool decode(platform::archive::Unarchiver& unarchiver);
};

// The root object of a stored history: its entries, oldest first.
class HistoryList : public platform::archive::Archivable {
 public:
  HistoryList() = default;
  explicit HistoryList(std::vector<std::shared_ptr<HistoryInfo>> entries) : entries(std::move(entries)) {}

  std::vector<std::shared_ptr<HistoryInfo>> entries;

  static constexpr const char* kClassName = "TLMHistoryList";
  static constexpr const char* kEntriesKey = "entries";
  std::string className() const override { return kClassName; }
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

namespace history {

// Archives `entries` as one HistoryList and stores it under `key` of the prefixed settings store
// (rewritten at once). An archive failure stores nothing and leaves the utility's ERROR line.
template <typename T>
void store(const std::vector<std::shared_ptr<T>>& entries, std::string_view key);
void storeEntries(std::vector<std::shared_ptr<HistoryInfo>> entries, std::string_view key);

// The history stored under `key`: empty when nothing is stored; empty with an ERROR line when the
// stored value is not an archive of a list of T entries.
template <typename T>
std::vector<std::shared_ptr<T>> load(std::string_view key);
std::optional<std::vector<std::shared_ptr<HistoryInfo>>> loadEntries(std::string_view key);
void logUnexpectedContent(std::string_view key);

template <typename T>
void store(const std::vector<std::shared_ptr<T>>& entries, std::string_view key) {
  storeEntries(std::vector<std::shared_ptr<HistoryInfo>>(entries.begin(), entries.end()), key);
}

template <typename T>
std::vector<std::shared_ptr<T>> load(std::string_view key) {
  auto entries = loadEntries(key);
  if (!entries) return {};
  std::vector<std::shared_ptr<T>> typed;
  typed.reserve(entries->size());
  for (auto& entry : *entries) {
    auto cast = std::dynamic_pointer_cast<T>(std::move(entry));
    if (!cast) {
      logUnexpectedContent(key);
      return {};
    }
    typed.push_back(std::move(cast));
  }
  return typed;
}

}  // namespace history

}  // namespace tlm
