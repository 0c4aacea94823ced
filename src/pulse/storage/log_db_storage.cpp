/*
 * Persists telemetry logs in one SQLite table through the DBStorage base. Each log is archived,
 * base64-encoded and inserted with its group id and priority; common-schema logs also get an
 * encrypted target token and a target key. When the database reports it is full, saving evicts
 * rows of equal or lower priority, lowest priority and oldest first, until the insert fits.
 * Loading hands out batches: each load picks a group's rows by priority and then id, skips ids
 * already in that group's batches, and records the new ids in batches_ under a fresh UUID.
 * deleteLogsWithBatchId later removes those rows and forgets the batch.
 */
#include "pulse/storage/log_db_storage.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "platform/base64.h"
#include "platform/uuid.h"
#include "pulse/model/common_schema_log.h"
#include "pulse/util/logger.h"
#include "pulse/util/utility.h"

namespace tlm {

using namespace sqlite_result;

namespace {

// The largest LIMIT SQLite accepts.
constexpr std::uint64_t kMaxSQLiteLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Quotes identifiers through DBStorage, so table and column names are never pasted raw into SQL.
std::string q(std::string_view identifier) { return DBStorage::quoteIdentifier(identifier); }

// Joins values for log lines only. The outer quotes come from the message format: values 3 and 7
// give 3','7, which prints as '3','7'.
std::string joinValues(const LogDBStorage::ColumnValues& values) {
  std::string joined;
  for (const auto& value : values) {
    if (!joined.empty()) joined += "','";
    if (const auto* text = std::get_if<std::string>(&value)) joined += *text;
    else joined += std::to_string(std::get<std::int64_t>(value));
  }
  return joined;
}

}  // namespace

// A single table. The autoincrement id fixes insertion order and identifies rows in batches. Group
// id and log text are required, while target token, target key and priority may be NULL.
Schema LogDBStorage::logsSchema() {
  return {{std::string(kTableName),
           {{std::string(kIdColumnName), {"INTEGER", "PRIMARY KEY", "AUTOINCREMENT"}},
            {std::string(kGroupIdColumnName), {"TEXT", "NOT NULL"}},
            {std::string(kLogColumnName), {"TEXT", "NOT NULL"}},
            {std::string(kTargetTokenColumnName), {"TEXT"}},
            {std::string(kTargetKeyColumnName), {"TEXT"}},
            {std::string(kPriorityColumnName), {"INTEGER"}}}}};
}

LogDBStorage::LogDBStorage() : DBStorage(logsSchema(), kSchemaVersion, std::string(kFilename)) {
  // Column positions are looked up once from the schema, so logsWithCondition can index into the
  // rows of SELECT * directly.
  const auto indexes = columnsIndexes(schema()).at(std::string(kTableName));
  idColumnIndex_ = indexes.at(std::string(kIdColumnName));
  groupIdColumnIndex_ = indexes.at(std::string(kGroupIdColumnName));
  logColumnIndex_ = indexes.at(std::string(kLogColumnName));
  targetTokenColumnIndex_ = indexes.at(std::string(kTargetTokenColumnName));
}

std::shared_ptr<LogDBStorage> LogDBStorage::create() {
  auto store = DBStorage::create<LogDBStorage>();
  // The store is returned even when configuration failed; the message records the database path
  // and SQLite's text for the result code.
  if (const int result = store->configurationResult(); result != sqlite_result::kOk) {
    TLM_LOG_ASSERT(kPulseLogTag, fmt::format("The telemetry's log store {} cannot be opened ({}): the program runs "
                                             "without telemetry, its logs dropped until the store opens.",
                                             store->dbFileURL().string(), sqlite3_errstr(result)));
  }
  return store;
}

// Adds the priority index on the given connection; its result code is discarded here.
void LogDBStorage::customizeDatabase(sqlite3* db) { createPriorityIndex(db); }

// Runs during configuration, on the configuring connection: logs stored under an older schema
// are discarded.
void LogDBStorage::migrateDatabase(sqlite3* db, std::uint64_t /*fromVersion*/) {
  // fromVersion is ignored: any migration drops the table and recreates it from the current
  // schema, then the priority index.
  if (executeNonSelectionQuery(fmt::format("DROP TABLE IF EXISTS {};", q(kTableName)), db) == kOk) {
    TLM_LOG_VERBOSE(kPulseLogTag, fmt::format("Table {} has been deleted", kTableName));
  } else {
    TLM_LOG_ERROR(kPulseLogTag, fmt::format("Failed to delete table {}", kTableName));
  }
  createTablesWithSchema(schema(), db);
  createPriorityIndex(db);
}

int LogDBStorage::createPriorityIndex(sqlite3* db) {
  // The index name comes out as ix_<table>_<priority column>; SQLite's result code for the CREATE
  // INDEX is returned.
  const std::string name = fmt::format("ix_{}_{}", kTableName, kPriorityColumnName);
  return executeNonSelectionQuery(
      fmt::format("CREATE INDEX {} ON {} ({})", q(name), q(kTableName), q(kPriorityColumnName)), db);
}

// Builds the placeholder list for an IN clause: 3 gives (?,?,?) and 1 gives (?).
std::string LogDBStorage::buildKeyFormatWithCount(std::size_t count) {
  std::string format = "(";
  for (std::size_t i = 0; i < count; ++i) format += i == 0 ? "?" : ",?";
  return format + ")";
}

// ---- Saving

bool LogDBStorage::saveLog(const std::shared_ptr<AbstractLog>& log, const std::string& groupId, Flags flags) {
  // A null log, or one that cannot be archived, is not stored, and the function returns false.
  if (!log) return false;
  const auto archive = Utility::archiveKeyedData(log);
  if (!archive) {
    TLM_LOG_ERROR(kPulseLogTag, "Failed to archive the log; it is not stored.");
    return false;
  }
  const std::string base64Data = platform::base64Encode(*archive);
  // Only the bits under kPriorityMask become the stored priority; other flag bits are dropped.
  const auto priority = static_cast<std::int64_t>(flags & kPriorityMask);

  StorageBindableArray values;
  std::string insertQuery;
  if (const auto csLog = std::dynamic_pointer_cast<CommonSchemaLog>(log)) {
    // The first token in the set's order, so the choice is repeatable.
    std::optional<std::string> encryptedToken;
    std::optional<std::string> targetKey;
    // Only one token is kept per row, the first in the set, stored both encrypted and as its
    // target key. With no tokens, both stay empty optionals.
    if (const auto tokens = csLog->transmissionTargetTokens(); tokens && !tokens->empty()) {
      const std::string& token = *tokens->begin();
      encryptedToken = targetTokenEncrypter_.encryptString(token);
      targetKey = Utility::targetKeyFromTargetToken(token);
    }
    insertQuery = fmt::format("INSERT INTO {} ({}, {}, {}, {}, {}) VALUES (?, ?, ?, ?, ?)", q(kTableName),
                              q(kGroupIdColumnName), q(kLogColumnName), q(kTargetTokenColumnName),
                              q(kTargetKeyColumnName), q(kPriorityColumnName));
    values.addString(groupId);
    values.addString(base64Data);
    values.addString(std::move(encryptedToken));
    values.addString(std::move(targetKey));
    values.addNumber(priority);
  } else {
    // Other logs leave target token and key out of the insert, so those columns are NULL in the
    // row.
    insertQuery = fmt::format("INSERT INTO {} ({}, {}, {}) VALUES (?, ?, ?)", q(kTableName), q(kGroupIdColumnName),
                              q(kLogColumnName), q(kPriorityColumnName));
    values.addString(groupId);
    values.addString(base64Data);
    values.addNumber(priority);
  }

  // The whole save, including any eviction, runs in one executeQueryUsingBlock call; db is used
  // here only for the last inserted row id.
  const int result = executeQueryUsingBlock([&](sqlite3* db) -> int {
    // The limit the connection answered when it was set: no query per save.
    const std::int64_t maxSize = pageSize() * maxPageCountInForce();
    // Rejects, before any insert, a log whose encoded size reaches page size times the page-count
    // limit. For example, 4096-byte pages and a 1024-page limit give 4194304 bytes, so a log of
    // that size could not fit even in an empty database.
    if (static_cast<std::int64_t>(base64Data.size()) >= maxSize) {
      TLM_LOG_ERROR(kPulseLogTag,
                    fmt::format("Log is too large ({} bytes) to store in database. Current maximum database size is "
                                "{} bytes.",
                                base64Data.size(), maxSize));
      return kError;
    }
    int code = executeNonSelectionQuery(insertQuery, &values);
    // On kFull, rows are deleted one at a time and the insert retried after each. This stops at
    // the first insert that is not full, or at the first failing delete. Rows whose priority is
    // NULL never satisfy <= and so are never evicted.
    if (code == kFull) {
      // Lowest priority first, oldest first within a priority. The new log's priority is bound
      // (not the raw flags), so higher flag bits never widen the candidates.
      StorageBindableArray priorityValue;
      priorityValue.addNumber(priority);
      const Rows candidates = executeSelectionQuery(
          fmt::format("SELECT {} FROM {} WHERE {} <= ? ORDER BY {} ASC, {} ASC", q(kIdColumnName), q(kTableName),
                      q(kPriorityColumnName), q(kPriorityColumnName), q(kIdColumnName)),
          &priorityValue);
      std::int64_t deleted = 0;
      for (const Row& row : candidates) {
        // Skips candidate rows whose id did not come back as an integer.
        if (row.empty() || !std::holds_alternative<std::int64_t>(row[0])) continue;
        const std::int64_t id = std::get<std::int64_t>(row[0]);
        const int deleteCode = deleteLogsFromDBWithColumnValues(ColumnValues{id}, kIdColumnName);
        // A failed delete becomes the save's result code and ends the loop.
        if (deleteCode != kOk) {
          code = deleteCode;
          break;
        }
        ++deleted;
        TLM_LOG_DEBUG(kPulseLogTag, fmt::format("Deleted a log with id {} to store a new log.", id));
        code = executeNonSelectionQuery(insertQuery, &values);
        if (code != kFull) break;
      }
      if (deleted > 0) {
        TLM_LOG_DEBUG(kPulseLogTag, fmt::format("Log storage was over capacity, {} oldest log(s) with equal or lower "
                                                "priority deleted.",
                                                deleted));
      }
      // Still full here means every candidate was deleted, or none existed, and the log is
      // dropped.
      if (code == kFull) {
        TLM_LOG_ERROR(kPulseLogTag,
                      "Storage is full and no logs with equal or lower priority exist; discarding the log.");
      }
    }
    if (code == kOk) {
      TLM_LOG_VERBOSE(kPulseLogTag, fmt::format("Log is stored with id: '{}'", sqlite3_last_insert_rowid(db)));
    }
    return code;
  });
  // Only kOk counts as stored; the too-large kError, a remaining kFull and any other code all give
  // false.
  return result == kOk;
}

std::uint64_t LogDBStorage::countLogs() { return countEntriesForTable(kTableName); }

// ---- Loading

bool LogDBStorage::loadLogsWithGroupId(const std::string& groupId, std::uint64_t limit,
                                       const std::vector<std::string>& excludedTargetKeys,
                                       const LoadCompletion& completion) {
  // Rows of this group's batches in flight; the group id is matched exactly.
  std::vector<std::int64_t> idsInBatches;
  // batches_ is ordered by (group, batch) pairs. lower_bound with an empty batch id lands on the
  // group's first batch, and the loop stops as soon as the group differs, so groups "a" and "ab"
  // never mix.
  for (auto it = batches_.lower_bound({groupId, std::string()}); it != batches_.end() && it->first.first == groupId;
       ++it) {
    idsInBatches.insert(idsInBatches.end(), it->second.begin(), it->second.end());
  }

  StorageBindableArray values;
  std::string condition = fmt::format("{} = ?", q(kGroupIdColumnName));
  values.addString(groupId);
  if (!excludedTargetKeys.empty()) {
    // Rows without a target key have none to pause: NOT IN alone would drop them too, as
    // NULL NOT IN (...) is not true.
    condition += fmt::format(" AND ({} IS NULL OR {} NOT IN {})", q(kTargetKeyColumnName), q(kTargetKeyColumnName),
                             buildKeyFormatWithCount(excludedTargetKeys.size()));
    for (const auto& key : excludedTargetKeys) values.addString(key);
  }
  if (!idsInBatches.empty()) {
    // Excluding ids already handed out keeps a row from appearing in two batches before it is
    // deleted.
    condition += fmt::format(" AND {} NOT IN {}", q(kIdColumnName), buildKeyFormatWithCount(idsInBatches.size()));
    for (const std::int64_t id : idsInBatches) values.addNumber(id);
  }
  // Highest priority first, then oldest by id.
  condition += fmt::format(" ORDER BY {} DESC, {} ASC", q(kPriorityColumnName), q(kIdColumnName));
  // One row more than the limit tells whether more are available.
  const std::uint64_t queryLimit = limit >= kMaxSQLiteLimit ? kMaxSQLiteLimit : limit + 1;
  condition += fmt::format(" LIMIT {}", queryLimit);

  std::vector<StoredLog> rows = logsWithCondition(condition, &values);
  bool moreLogsAvailable = false;
  if (rows.size() > limit) {
    rows.resize(limit);
    moreLogsAvailable = true;
  }

  Logs logs;
  std::optional<std::string> batchId;
  // Only a non-empty load creates a batch id. With no rows, completion gets empty logs and no
  // batch id.
  if (!rows.empty()) {
    batchId = platform::Uuid::random().string();
    std::vector<std::int64_t> ids;
    ids.reserve(rows.size());
    logs.reserve(rows.size());
    for (auto& row : rows) {
      ids.push_back(row.id);
      logs.push_back(std::move(row.log));
    }
    // The message lambda runs immediately; the ids are copied into ColumnValues so joinValues can
    // format them.
    TLM_LOG_VERBOSE(kPulseLogTag, [&] {
      ColumnValues idValues(ids.begin(), ids.end());
      return fmt::format("Load log(s) with id(s) '{}' as batch Id:{}", joinValues(idValues), *batchId);
    }());
    // These recorded ids keep later loads from returning the rows, and deleteLogsWithBatchId
    // deletes by them.
    batches_[{groupId, *batchId}] = std::move(ids);
  }
  // Completion runs synchronously, after batches_ is updated and before the function reports
  // whether more rows remain.
  if (completion) completion(logs, batchId);
  return moreLogsAvailable;
}

// The condition is appended after WHERE as raw SQL and may carry ORDER BY and LIMIT, as
// loadLogsWithGroupId's does. values bind its placeholders in order.
std::vector<LogDBStorage::StoredLog> LogDBStorage::logsWithCondition(std::optional<std::string_view> condition,
                                                                     const StorageBindableArray* values) {
  std::string query = fmt::format("SELECT * FROM {}", q(kTableName));
  if (condition) query += fmt::format(" WHERE {}", *condition);
  const Rows rows = executeSelectionQuery(query, values);

  std::vector<StoredLog> logs;
  logs.reserve(rows.size());
  for (const Row& row : rows) {
    // Rows too short for the cached column indexes, or without an integer id, are skipped without
    // a log line.
    if (row.size() <= std::max({idColumnIndex_, logColumnIndex_, targetTokenColumnIndex_})) continue;
    const auto* idValue = std::get_if<std::int64_t>(&row[idColumnIndex_]);
    if (!idValue) continue;
    const std::int64_t id = *idValue;

    std::shared_ptr<AbstractLog> log;
    // Decoding is lenient base64 followed by unarchiving. A non-text column, or data that does not
    // yield an AbstractLog, counts as a failure.
    if (const auto* text = std::get_if<std::string>(&row[logColumnIndex_])) {
      log = std::dynamic_pointer_cast<AbstractLog>(Utility::unarchiveKeyedData(platform::base64DecodeLenient(*text)));
    }
    if (!log) {
      TLM_LOG_ERROR(kPulseLogTag, fmt::format("Deserialization failed for log with Id {}", id));
      // An undecodable row is deleted at once, so it does not come back on every load; it is not
      // returned.
      deleteLogFromDBWithId(id);
      continue;
    }
    // A NULL token column is not a string and adds nothing. An empty or undecryptable token is
    // logged, and the log is still returned without that token.
    if (const auto* token = std::get_if<std::string>(&row[targetTokenColumnIndex_])) {
      if (token->empty()) {
        TLM_LOG_ERROR(kPulseLogTag, fmt::format("Unexpected empty target token for log with Id {}.", id));
      } else if (const auto decrypted = targetTokenEncrypter_.decryptString(*token)) {
        log->addTransmissionTargetToken(*decrypted);
      } else {
        TLM_LOG_ERROR(kPulseLogTag, fmt::format("Failed to decrypt the target token for log with Id {}.", id));
      }
    }
    logs.push_back({id, std::move(log)});
  }
  return logs;
}

// Returns all rows of the group, with no limit, no ORDER BY, and no exclusion of rows already in
// batches.
Storage::Logs LogDBStorage::logsFromDBWithGroupId(const std::string& groupId) {
  StorageBindableArray values;
  values.addString(groupId);
  Logs logs;
  for (auto& row : logsWithCondition(fmt::format("{} = ?", q(kGroupIdColumnName)), &values)) {
    logs.push_back(std::move(row.log));
  }
  return logs;
}

// ---- Deleting

void LogDBStorage::deleteLogsWithBatchId(const std::string& batchId, const std::string& groupId) {
  // The key needs both group and batch; an unknown pair does nothing.
  const auto it = batches_.find({groupId, batchId});
  if (it == batches_.end()) return;
  if (!it->second.empty()) {
    deleteLogsFromDBWithColumnValues(ColumnValues(it->second.begin(), it->second.end()), kIdColumnName);
  }
  // Forgotten whether or not the delete succeeded: the rows load again in a later batch.
  batches_.erase(it);
}

Storage::Logs LogDBStorage::deleteLogsWithGroupId(const std::string& groupId) {
  // Reads the group's logs before deleting so they can be returned. The delete's result is not
  // checked.
  Logs logs = logsFromDBWithGroupId(groupId);
  deleteLogsFromDBWithColumnValue(groupId, kGroupIdColumnName);
  // Every batch of the group is forgotten, so no stale ids keep excluding rows from later loads.
  for (auto it = batches_.lower_bound({groupId, std::string()}); it != batches_.end() && it->first.first == groupId;) {
    it = batches_.erase(it);
  }
  return logs;
}

int LogDBStorage::deleteLogFromDBWithId(std::int64_t id) { return deleteLogsFromDBWithColumnValue(id, kIdColumnName); }

int LogDBStorage::deleteLogsFromDBWithColumnValue(const std::variant<std::string, std::int64_t>& value,
                                                  std::string_view columnName) {
  return deleteLogsFromDBWithColumnValues(ColumnValues{value}, columnName);
}

namespace {

// Binds values in the same order as the placeholders that deleteQuery generates.
StorageBindableArray boundValues(const LogDBStorage::ColumnValues& values) {
  StorageBindableArray bound;
  for (const auto& value : values) {
    if (const auto* text = std::get_if<std::string>(&value)) bound.addString(*text);
    else bound.addNumber(std::get<std::int64_t>(value));
  }
  return bound;
}

// Count 2 on the id column gives DELETE FROM <table> WHERE <id> IN (?,?), with quoted names.
std::string deleteQuery(std::size_t count, std::string_view columnName) {
  return fmt::format("DELETE FROM {} WHERE {} IN {}", q(LogDBStorage::kTableName), q(columnName),
                     LogDBStorage::buildKeyFormatWithCount(count));
}

void logDeletion(int result, const LogDBStorage::ColumnValues& values, std::string_view columnName) {
  if (result == kOk) {
    TLM_LOG_VERBOSE(kPulseLogTag, fmt::format("Deletion of log(s) by {} with value(s) '{}' succeeded.", columnName,
                                              joinValues(values)));
  } else {
    TLM_LOG_ERROR(kPulseLogTag, fmt::format("Deletion of log(s) by {} with value(s) '{}' failed.", columnName,
                                            joinValues(values)));
  }
}

}  // namespace

// Builds one IN query over all values, runs it, logs the outcome with the values, and returns
// SQLite's code.
int LogDBStorage::deleteLogsFromDBWithColumnValues(const ColumnValues& values, std::string_view columnName) {
  const StorageBindableArray bound = boundValues(values);
  const int result = executeNonSelectionQuery(deleteQuery(values.size(), columnName), &bound);
  logDeletion(result, values, columnName);
  return result;
}

// The same delete as the overload above, but run on the passed connection db.
int LogDBStorage::deleteLogsFromDBWithColumnValues(const ColumnValues& values, std::string_view columnName,
                                                   sqlite3* db) {
  const StorageBindableArray bound = boundValues(values);
  const int result = executeNonSelectionQuery(deleteQuery(values.size(), columnName), db, &bound);
  logDeletion(result, values, columnName);
  return result;
}

}  // namespace tlm
