#pragma once
// The persistent queue of telemetry logs: one table "logs" in "Logs.sqlite" of the telemetry data
// folder, on the SQLite storage base. Logs are stored as base64 text of their keyed archive; a
// Common Schema log also stores one of its target tokens, encrypted, and that token's key. A full
// file evicts logs of equal or lower priority, lowest priority and oldest first. Batches in
// flight are remembered in memory so a load never hands out a log already being sent.
//
// Threads: the store takes no lock of its own. Every operation runs on the channel group's serial
// logs queue, except a unit's first countLogs, which runs on the thread building the unit; the
// storage base serialises the operations on the file. `batches_` is touched only on the logs
// queue (load and the two deletes).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pulse/storage/db_storage.h"
#include "pulse/storage/encrypter.h"
#include "pulse/storage/storage.h"

namespace tlm {

class LogDBStorage : public DBStorage, public Storage {
 public:
  static constexpr std::uint64_t kSchemaVersion = 5;
  static constexpr std::string_view kFilename = "Logs.sqlite";
  static constexpr std::string_view kTableName = "logs";
  static constexpr std::string_view kIdColumnName = "id";
  static constexpr std::string_view kGroupIdColumnName = "groupId";
  static constexpr std::string_view kLogColumnName = "log";
  static constexpr std::string_view kTargetTokenColumnName = "targetToken";
  static constexpr std::string_view kTargetKeyColumnName = "targetKey";
  static constexpr std::string_view kPriorityColumnName = "priority";
  // The low bits of the save flags that hold the priority.
  static constexpr Flags kPriorityMask = 0xFF;

  // The store on "Logs.sqlite"; never null. One that cannot be opened says so at the Assert level
  // (shown whatever the level set): the telemetry goes on without it, every operation failing and
  // each log dropped until the file opens.
  static std::shared_ptr<LogDBStorage> create();

  static Schema logsSchema();

  // ---- Storage
  bool saveLog(const std::shared_ptr<AbstractLog>& log, const std::string& groupId, Flags flags) override;
  std::uint64_t countLogs() override;
  Logs deleteLogsWithGroupId(const std::string& groupId) override;
  void deleteLogsWithBatchId(const std::string& batchId, const std::string& groupId) override;
  bool loadLogsWithGroupId(const std::string& groupId, std::uint64_t limit,
                           const std::vector<std::string>& excludedTargetKeys,
                           const LoadCompletion& completion) override;
  void setMaxStorageSize(std::int64_t sizeInBytes, const std::function<void(bool)>& completion) override {
    DBStorage::setMaxStorageSize(sizeInBytes, completion);
  }
  void close() override { DBStorage::close(); }

  // A stored row read back: its id and the log it holds.
  struct StoredLog {
    std::int64_t id = 0;
    std::shared_ptr<AbstractLog> log;
  };
  using ColumnValues = std::vector<std::variant<std::string, std::int64_t>>;

  Logs logsFromDBWithGroupId(const std::string& groupId);
  // Rows of "logs" matching `condition` (written by this class; values bound as parameters).
  // Rows that do not unarchive are deleted and left out.
  std::vector<StoredLog> logsWithCondition(std::optional<std::string_view> condition,
                                           const StorageBindableArray* values);
  int deleteLogFromDBWithId(std::int64_t id);
  int deleteLogsFromDBWithColumnValue(const std::variant<std::string, std::int64_t>& value,
                                      std::string_view columnName);
  int deleteLogsFromDBWithColumnValues(const ColumnValues& values, std::string_view columnName);
  // DELETE FROM "logs" WHERE "<column>" IN (?,...), every value bound. SQLite's code.
  static int deleteLogsFromDBWithColumnValues(const ColumnValues& values, std::string_view columnName, sqlite3* db);
  // "(?,?,?)" for 3.
  static std::string buildKeyFormatWithCount(std::size_t count);
  static int createPriorityIndex(sqlite3* db);

  // How many batches are in flight (tests).
  std::size_t batchCountForTesting() const { return batches_.size(); }

 protected:
  friend class DBStorage;
  LogDBStorage();

  void customizeDatabase(sqlite3* db) override;
  void migrateDatabase(sqlite3* db, std::uint64_t fromVersion) override;

 private:
  // Keyed by (group id, batch id): a group never matches another group whose id merely begins
  // with it.
  std::map<std::pair<std::string, std::string>, std::vector<std::int64_t>> batches_;
  std::size_t idColumnIndex_ = 0;
  std::size_t groupIdColumnIndex_ = 1;
  std::size_t logColumnIndex_ = 2;
  std::size_t targetTokenColumnIndex_ = 3;
  Encrypter targetTokenEncrypter_;
};

}  // namespace tlm
