#include "pulse/storage/db_storage.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "platform/file_system_kind.h"
#include "platform/resettable_once.h"
#include "pulse/util/logger.h"
#include "pulse/util/utility.h"

namespace tlm {

namespace {

using namespace sqlite_result;

platform::ResettableOnce& globalSetupLogOnce() {
  static platform::ResettableOnce once;
  return once;
}

// Runs at load time, as early as the library's other static set-up, so the URI setting is in
// place before any code of this process opens a database.
[[maybe_unused]] const int gSqliteConfigured = DBStorage::configureSQLite();

// The library's message for the connection's last failure; empty without a connection.
std::string errorMessage(sqlite3* db) {
  const char* message = db ? sqlite3_errmsg(db) : nullptr;
  return message ? message : "";
}

// A prepared statement that finalizes itself; the finalize code is logged, never returned.
class Statement {
 public:
  explicit Statement(sqlite3* db) : db_(db) {}
  ~Statement() {
    if (!statement_) return;
    const int result = sqlite3_finalize(statement_);
    if (result != kOk) {
      TLM_LOG_ERROR(kPulseLogTag,
                    fmt::format("Failed to finalize SQLite statement, result={}\n\t{}", result, errorMessage(db_)));
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt** out() { return &statement_; }
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

// Steps a statement that returns no rows; the failure is logged (a full file only at DEBUG).
int stepNonSelection(sqlite3_stmt* statement, sqlite3* db) {
  const int result = sqlite3_step(statement);
  if (result == kDone) return kOk;
  if (result == kCorrupt || result == kNotADatabase) {
    TLM_LOG_ERROR(kPulseLogTag, fmt::format("A database file is corrupted, result={}\n\t{}", result, errorMessage(db)));
  } else if (result == kFull) {
    TLM_LOG_DEBUG(kPulseLogTag, fmt::format("Query failed with error: {}\n\t{}", result, errorMessage(db)));
  } else {
    TLM_LOG_ERROR(kPulseLogTag,
                  fmt::format("Could not execute the statement, result={}\n\t{}", result, errorMessage(db)));
  }
  return result;
}

// Steps a statement to its end, appending its rows; the failing step's code (rows read so far
// are kept).
int stepSelection(sqlite3_stmt* statement, sqlite3* db, Rows& rows) {
  int step = sqlite3_step(statement);
  while (step == kRow) {
    const int columns = sqlite3_column_count(statement);
    Row row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) row.push_back(DBStorage::columnValueFromStatement(statement, i));
    if (!row.empty()) rows.push_back(std::move(row));
    step = sqlite3_step(statement);
  }
  if (step == kDone) return kOk;
  TLM_LOG_ERROR(kPulseLogTag, fmt::format("Query failed with error: {}\n\t{}", step, errorMessage(db)));
  return step;
}

// More distinct statement texts than this (IN lists of every length) empty the kept set.
constexpr std::size_t kMaxKeptStatements = 48;

}  // namespace

// ---- StorageBindableArray

void StorageBindableArray::addString(std::optional<std::string> value) { values_.emplace_back(std::move(value)); }

void StorageBindableArray::addNumber(std::int64_t value) { values_.emplace_back(value); }

int StorageBindableArray::bindAllValuesWithStatement(sqlite3_stmt* statement, sqlite3* db) const {
  int index = 1;
  for (const auto& value : values_) {
    int result = kOk;
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      result = sqlite3_bind_int64(statement, index, *number);
    } else if (const auto& text = std::get<std::optional<std::string>>(value)) {
      // SQLITE_TRANSIENT: the library takes its own copy, so the array may go before the step.
      result = sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      result = sqlite3_bind_null(statement, index);
    }
    if (result != kOk) {
      TLM_LOG_ERROR(kPulseLogTag, fmt::format("Binding query parameter {} failed with error: {}. Message: {}", index,
                                              result, errorMessage(db)));
      return result;
    }
    ++index;
  }
  return kOk;
}

// ---- Connection

DBStorage::Connection& DBStorage::Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

void DBStorage::Connection::close() {
  // sqlite3_close_v2 would defer the close past unfinalized statements; every statement here is
  // finalized by its own handle before the connection goes.
  if (db_) sqlite3_close(std::exchange(db_, nullptr));
}

// ---- Construction and configuration

DBStorage::DBStorage(Schema schema, std::uint64_t version, std::string filename)
    : schema_(std::move(schema)), version_(version), filename_(std::move(filename)) {}

DBStorage::DBStorage(std::uint64_t version, std::string filename) : DBStorage(Schema{}, version, std::move(filename)) {}

DBStorage::~DBStorage() {
  std::lock_guard guard(operationLock_);
  closeConnection();
}

int DBStorage::configureSQLite() {
  // sqlite3_config must come before the library initializes itself, that is before the first
  // open; a function-local static makes it once per process and thread-safe.
  static const int result = sqlite3_config(SQLITE_CONFIG_URI, 1);
  return result;
}

void DBStorage::resetForTesting() { globalSetupLogOnce().resetForTesting(); }

void DBStorage::initialize() {
  globalSetupLogOnce().call([] {
    const int result = configureSQLite();
    if (result == kOk) {
      TLM_LOG_DEBUG(kPulseLogTag, "SQLite global configuration successfully updated.");
    } else {
      TLM_LOG_ERROR(kPulseLogTag,
                    fmt::format("Failed to update SQLite global configuration. Error: {}.", sqlite3_errstr(result)));
    }
  });
  int result = configureDatabaseWithSchema(schema_, version_, filename_);
  if (result == kNotADatabase || result == kCorrupt) {
    dropDatabase();
    result = configureDatabaseWithSchema(schema_, version_, filename_);
  }
  configurationResult_ = result;
  if (result != kOk) TLM_LOG_ERROR(kPulseLogTag, "Failed to initialize database.");
}

int DBStorage::configureDatabaseWithSchema(const Schema& schema, std::uint64_t version, std::string_view filename) {
  const bool existed = Utility::fileExistsForPathComponent(filename);
  auto url = Utility::createFileAtPathComponent(filename, platform::Data{}, false, false);
  if (!url) url = Utility::fullURLForPathComponent(filename);
  dbFileURL_ = url.value_or(std::filesystem::path{});
  maxSizeInBytes_ = kDefaultMaxSizeInBytes;

  int result = kOk;
  Connection db = openDatabaseAtFileURL(dbFileURL_, &result);
  if (!db) return result;

  pageSize_ = getPageSizeInOpenedDatabase(db.get(), &result);
  if (pageSize_ == 0) {
    // A file whose header is not SQLite's fails here already; its code (not a database, corrupt)
    // is what lets construction drop and recreate it.
    TLM_LOG_ERROR(kPulseLogTag, "Failed to get storage page size.");
    return result != kOk ? result : kError;
  }

  const std::uint64_t storedVersion = versionInOpenedDatabase(db.get(), &result);
  if (result != kOk) return result;

  if (!schema.empty()) {
    result = createTablesWithSchema(schema, db.get());
    if (result != kOk) {
      TLM_LOG_ERROR(kPulseLogTag, fmt::format("Failed to create tables with schema with error \"{}\".", result));
      return result;
    }
  }

  if (!existed) {
    TLM_LOG_INFO(kPulseLogTag, fmt::format("Created \"{}\" database with {} version.", filename, version));
    customizeDatabase(db.get());
  } else if (storedVersion < version) {
    TLM_LOG_INFO(kPulseLogTag,
                 fmt::format("Migrating \"{}\" database from version {} to {}.", filename, storedVersion, version));
    migrateDatabase(db.get(), storedVersion);
  }

  enableAutoVacuumInOpenedDatabase(db.get());
  setVersion(version, db.get());

  // The configuring connection becomes the storage's own.
  std::lock_guard guard(operationLock_);
  closeConnection();
  if (setUpConnection(db.get()) == kOk) connection_ = std::move(db);
  return kOk;
}

void DBStorage::customizeDatabase(sqlite3* /*db*/) {}

void DBStorage::migrateDatabase(sqlite3* /*db*/, std::uint64_t /*fromVersion*/) {}

// ---- Operations

sqlite3* DBStorage::connectionForOperation(int* result) {
  if (connection_) return connection_.get();
  // Not open: configuration failed, or the file was dropped since. Opened again here, so an
  // operation answers with the open failure's code as before.
  Connection db = openDatabaseAtFileURL(dbFileURL_, result);
  if (!db) return nullptr;
  // Without a page size the limit cannot be applied: no statement runs unlimited.
  if (pageSize_.load() == 0) {
    TLM_LOG_ERROR(kPulseLogTag, "The database was not configured correctly. The page size is expected to be non zero.");
    *result = kError;
    return nullptr;
  }
  *result = setUpConnection(db.get());
  if (*result != kOk) return nullptr;
  connection_ = std::move(db);
  return connection_.get();
}

int DBStorage::setUpConnection(sqlite3* db) {
  pageLimitInForce_ = 0;
  const int result = enableWriteAheadLogInOpenedDatabase(db);
  if (result == kCorrupt || result == kNotADatabase) return result;
  return kOk;
}

int DBStorage::applyPageLimit(sqlite3* db) {
  const std::int64_t pageSize = pageSize_.load();
  const std::int64_t wanted = pageSize > 0 ? maxSizeInBytes_.load() / pageSize : 0;
  // The connection keeps the limit; it is set again only when it differs from the one asked for
  // (a file already larger than the limit keeps its own size as the limit until it shrinks).
  if (wanted == pageLimitInForce_) return kOk;
  int result = kOk;
  const std::int64_t inForce = querySingleValue(fmt::format("PRAGMA max_page_count = {}", wanted), db, &result);
  pageLimitInForce_ = result == kOk ? inForce : 0;
  return result;
}

void DBStorage::closeConnection() {
  for (auto& [text, statement] : statements_) sqlite3_finalize(statement);
  statements_.clear();
  connection_.close();
  pageLimitInForce_ = 0;
}

std::int64_t DBStorage::maxPageCountInForce() const {
  std::lock_guard guard(operationLock_);
  return pageLimitInForce_;
}

sqlite3_stmt* DBStorage::preparedStatement(std::string_view query, sqlite3* db, int* result) {
  std::string text(query);
  if (const auto it = statements_.find(text); it != statements_.end()) {
    *result = kOk;
    return it->second;
  }
  sqlite3_stmt* statement = nullptr;
  *result = sqlite3_prepare_v3(db, text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (*result != kOk) {
    TLM_LOG_ERROR(kPulseLogTag,
                  fmt::format("Failed to prepare SQLite statement, result={}\n\t{}", *result, errorMessage(db)));
    sqlite3_finalize(statement);
    return nullptr;
  }
  if (!statement) return nullptr;  // only a comment or blanks: nothing to run
  if (statements_.size() >= kMaxKeptStatements) {
    for (auto& [kept, old] : statements_) sqlite3_finalize(old);
    statements_.clear();
  }
  statements_.emplace(std::move(text), statement);
  return statement;
}

int DBStorage::executeKeptQuery(std::string_view query, sqlite3* db, const StorageBindableArray* values,
                                const std::function<int(sqlite3_stmt* statement)>& block) {
  // A statement of another connection (a block's own) is prepared for the one run.
  if (db != connection_.get()) return executeQuery(query, db, values, block);
  int result = kOk;
  sqlite3_stmt* statement = preparedStatement(query, db, &result);
  if (!statement) return result;
  // Reset whatever happens: a statement left mid-way would hold its read snapshot open.
  struct Reset {
    sqlite3_stmt* statement;
    ~Reset() {
      sqlite3_reset(statement);
      sqlite3_clear_bindings(statement);
    }
  } reset{statement};
  if (values) {
    result = values->bindAllValuesWithStatement(statement, db);
    if (result != kOk) return result;
  }
  return block(statement);
}

int DBStorage::executeQueryUsingBlock(const std::function<int(sqlite3* db)>& block) {
  // Waiting here is unbounded and costs nothing; waiting on the file's lock is bounded by the
  // busy timeout, and a writer looping on another thread could outlast it.
  std::lock_guard guard(operationLock_);
  int result = kOk;
  sqlite3* db = connectionForOperation(&result);
  if (!db) return result;
  result = applyPageLimit(db);
  if (result == kCorrupt || result == kNotADatabase) return result;
  if (result != kOk) TLM_LOG_ERROR(kPulseLogTag, "Failed to open database with specified maximum size constraint.");
  return block(db);
}

int DBStorage::executeNonSelectionQuery(std::string_view query, const StorageBindableArray* values) {
  return executeQueryUsingBlock([&](sqlite3* db) {
    return executeKeptQuery(query, db, values, [db](sqlite3_stmt* statement) { return stepNonSelection(statement, db); });
  });
}

Rows DBStorage::executeSelectionQuery(std::string_view query, const StorageBindableArray* values, int* result) {
  Rows rows;
  const int code = executeQueryUsingBlock([&](sqlite3* db) {
    return executeKeptQuery(query, db, values,
                            [&](sqlite3_stmt* statement) { return stepSelection(statement, db, rows); });
  });
  if (result) *result = code;
  return rows;
}

std::uint64_t DBStorage::countEntriesForTable(std::string_view table, std::optional<std::string_view> condition,
                                              const StorageBindableArray* values) {
  std::string query = fmt::format("SELECT COUNT(*) FROM {} ", quoteIdentifier(table));
  if (condition && !condition->empty()) query += fmt::format("WHERE {}", *condition);
  const Rows rows = executeSelectionQuery(query, values);
  if (rows.empty() || rows.front().empty()) return 0;
  const auto* count = std::get_if<std::int64_t>(&rows.front().front());
  return count && *count > 0 ? static_cast<std::uint64_t>(*count) : 0;
}

bool DBStorage::dropDatabase() {
  std::lock_guard guard(operationLock_);
  closeConnection();
  // A journal or write-ahead log left by an interrupted write belongs to the old file; applied
  // to the new one it would corrupt it.
  if (!dbFileURL_.empty()) {
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      std::error_code ignored;
      std::filesystem::remove(std::filesystem::path(dbFileURL_.string() + suffix), ignored);
    }
  }
  if (Utility::deleteFileAtURL(dbFileURL_)) {
    TLM_LOG_VERBOSE(kPulseLogTag, fmt::format("Database {} has been deleted.", fileURIForPath(dbFileURL_)));
    return true;
  }
  TLM_LOG_ERROR(kPulseLogTag, "Failed to delete database.");
  return false;
}

bool DBStorage::dropTable(std::string_view table) {
  const int result = executeQueryUsingBlock([&](sqlite3* db) {
    int exists = kOk;
    if (!tableExists(table, db, &exists)) return exists;
    return executeNonSelectionQuery(fmt::format("DROP TABLE {};", quoteIdentifier(table)), db);
  });
  if (result == kOk) {
    TLM_LOG_VERBOSE(kPulseLogTag, fmt::format("Table {} has been deleted", table));
    return true;
  }
  TLM_LOG_ERROR(kPulseLogTag, fmt::format("Failed to delete table {}", table));
  return false;
}

bool DBStorage::createTable(std::string_view table, const ColumnsSchema& columns) {
  const int result = executeQueryUsingBlock([&](sqlite3* db) {
    int exists = kOk;
    if (tableExists(table, db, &exists)) return kOk;
    if (exists != kOk) return exists;
    return executeNonSelectionQuery(
        fmt::format("CREATE TABLE {} ({});", quoteIdentifier(table), columnsQueryFromColumnsSchema(columns)), db);
  });
  if (result == kOk) {
    TLM_LOG_VERBOSE(kPulseLogTag, fmt::format("Table {} has been created", table));
    return true;
  }
  TLM_LOG_ERROR(kPulseLogTag, fmt::format("Failed to create table {}", table));
  return false;
}

void DBStorage::close() {
  std::lock_guard guard(operationLock_);
  closeConnection();
}

void DBStorage::setMaxStorageSize(std::int64_t sizeInBytes, const std::function<void(bool)>& completion) {
  const bool success = [&] {
    std::lock_guard guard(operationLock_);
    int result = kOk;
    sqlite3* db = connectionForOperation(&result);
    if (!db) return false;
    // Whatever happens below, the next operation sets the limit that stands again.
    pageLimitInForce_ = 0;
    const std::int64_t pageSize = pageSize_.load();
    const std::int64_t pageCount = getPageCountInOpenedDatabase(db);
    TLM_LOG_DEBUG(kPulseLogTag, fmt::format("Found {} pages in the database.", pageCount));
    const std::int64_t requestedPages = sizeInBytes / pageSize + (sizeInBytes % pageSize != 0 ? 1 : 0);
    if (pageCount > requestedPages) {
      TLM_LOG_WARNING(kPulseLogTag, fmt::format("Cannot change database size to {} bytes as it would cause a loss of "
                                                "data. Maximum database size will not be changed.",
                                                sizeInBytes));
      return false;
    }
    result = setMaxPageCount(requestedPages, db);
    if (result != kOk) {
      TLM_LOG_ERROR(kPulseLogTag, fmt::format("Could not change maximum database size to {} bytes. SQLite error code: {}",
                                              sizeInBytes, result));
      return false;
    }
    const std::int64_t limit = getMaxPageCountInOpenedDatabase(db);
    const std::int64_t effectiveSize = pageSize * limit;
    if (limit != requestedPages) {
      TLM_LOG_ERROR(kPulseLogTag,
                    fmt::format("Could not change maximum database size to {} bytes, current maximum size is {} bytes.",
                                sizeInBytes, effectiveSize));
      return false;
    }
    maxSizeInBytes_ = effectiveSize;
    pageLimitInForce_ = limit;
    if (effectiveSize != sizeInBytes) {
      TLM_LOG_INFO(kPulseLogTag,
                   fmt::format("Changed maximum database size to {} bytes (next multiple of 4KiB).", effectiveSize));
    } else {
      TLM_LOG_INFO(kPulseLogTag, fmt::format("Changed maximum database size to {} bytes.", sizeInBytes));
    }
    return true;
  }();
  // Every path ends here, the lock released, so the caller always learns the outcome.
  if (completion) completion(success);
}

// ---- Operations on an open connection

DBStorage::Connection DBStorage::openDatabaseAtFileURL(const std::filesystem::path& url, int* result) {
  configureSQLite();
  sqlite3* raw = nullptr;
  const int code = sqlite3_open_v2(fileURIForPath(url).c_str(), &raw, kOpenFlags, nullptr);
  // SQLite hands out a handle even when opening fails; it must be closed all the same.
  Connection db(raw);
  if (result) *result = code;
  if (code != kOk) {
    TLM_LOG_ERROR(kPulseLogTag, fmt::format("Failed to open database with result: {}.", code));
    return Connection{};
  }
  // Each operation has its own connection, so two threads may meet on the file's lock; waiting
  // keeps an insert from failing with SQLITE_BUSY (and a log from being dropped).
  sqlite3_busy_timeout(db.get(), static_cast<int>(kBusyTimeout.count()));
  if (!platform::mapsSharedMemorySafely(url)) {
    // Before anything reads the file: a file in write-ahead mode would map its index at once.
    const int journal = useRollbackJournalInOpenedDatabase(db.get());
    if (result) *result = journal;
    if (journal != kOk) {
      TLM_LOG_ERROR(kPulseLogTag, fmt::format("Failed to open database with a rollback journal, result: {}.\n\t{}",
                                              journal, errorMessage(db.get())));
      return Connection{};
    }
  }
  return db;
}

std::string DBStorage::fileURIForPath(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char ch : std::filesystem::absolute(path).string()) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (unreserved) {
      uri.push_back(ch);
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0x0F]);
    }
  }
  return uri;
}

std::string DBStorage::quoteIdentifier(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

std::string DBStorage::columnsQueryFromColumnsSchema(const ColumnsSchema& columns) {
  std::string text;
  for (const auto& column : columns) {
    if (!text.empty()) text += ", ";
    text += quoteIdentifier(column.name);
    text += ' ';
    text += fmt::format("{}", fmt::join(column.words, " "));
  }
  return text;
}

std::map<std::string, std::map<std::string, std::size_t>> DBStorage::columnsIndexes(const Schema& schema) {
  std::map<std::string, std::map<std::string, std::size_t>> indexes;
  for (const auto& table : schema) {
    auto& columns = indexes[table.name];
    for (std::size_t i = 0; i < table.columns.size(); ++i) columns.emplace(table.columns[i].name, i);
  }
  return indexes;
}

int DBStorage::createTablesWithSchema(const Schema& schema, sqlite3* db) {
  std::vector<std::string> statements;
  for (const auto& table : schema) {
    int result = kOk;
    const bool exists = tableExists(table.name, db, &result);
    if (result != kOk) return result;
    if (exists) continue;
    statements.push_back(fmt::format("CREATE TABLE {} ({});", quoteIdentifier(table.name),
                                     columnsQueryFromColumnsSchema(table.columns)));
  }
  for (const auto& statement : statements) {
    const int result = executeNonSelectionQuery(statement, db);
    if (result != kOk) return result;
  }
  return kOk;
}

bool DBStorage::tableExists(std::string_view table, sqlite3* db, int* result) {
  StorageBindableArray values;
  values.addString(std::string(table));
  const std::int64_t count = querySingleValue(
      "SELECT COUNT(*) FROM \"sqlite_master\" WHERE \"type\"='table' AND \"name\"=?;", db, result, &values);
  return count != 0;
}

std::uint64_t DBStorage::versionInOpenedDatabase(sqlite3* db, int* result) {
  return static_cast<std::uint64_t>(querySingleValue("PRAGMA user_version", db, result));
}

int DBStorage::setVersion(std::uint64_t version, sqlite3* db) {
  return executeNonSelectionQuery(fmt::format("PRAGMA user_version = {}", version), db);
}

int DBStorage::enableAutoVacuumInOpenedDatabase(sqlite3* db) {
  int result = kOk;
  const std::int64_t mode = querySingleValue("PRAGMA auto_vacuum", db, &result);
  if (result != kOk) return result;
  if (mode == 1) return kOk;
  TLM_LOG_DEBUG(kPulseLogTag, "Vacuuming database and enabling auto_vacuum");
  result = executeNonSelectionQuery("PRAGMA auto_vacuum = FULL;", db);
  if (result != kOk) return result;
  return executeNonSelectionQuery("VACUUM;", db);
}

int DBStorage::executeNonSelectionQuery(std::string_view query, sqlite3* db, const StorageBindableArray* values) {
  return executeQuery(query, db, values, [db](sqlite3_stmt* statement) { return stepNonSelection(statement, db); });
}

int DBStorage::executeQuery(std::string_view query, sqlite3* db, const StorageBindableArray* values,
                            const std::function<int(sqlite3_stmt* statement)>& block) {
  Statement statement(db);
  const std::string text(query);
  int result = sqlite3_prepare_v2(db, text.c_str(), -1, statement.out(), nullptr);
  if (result != kOk) {
    TLM_LOG_ERROR(kPulseLogTag,
                  fmt::format("Failed to prepare SQLite statement, result={}\n\t{}", result, errorMessage(db)));
    return result;
  }
  if (!statement.get()) return kOk;  // only a comment or blanks: nothing to run
  if (values) {
    result = values->bindAllValuesWithStatement(statement.get(), db);
    if (result != kOk) return result;
  }
  return block(statement.get());
}

Rows DBStorage::executeSelectionQuery(std::string_view query, sqlite3* db, const StorageBindableArray* values,
                                      int* result) {
  Rows rows;
  const int code =
      executeQuery(query, db, values, [&](sqlite3_stmt* statement) { return stepSelection(statement, db, rows); });
  if (result) *result = code;
  return rows;
}

ColumnValue DBStorage::columnValueFromStatement(sqlite3_stmt* statement, int index) {
  const int type = sqlite3_column_type(statement, index);
  switch (type) {
    case SQLITE_INTEGER:
      // All 64 bits: row ids grow past 2^31 in a long-lived store.
      return sqlite3_column_int64(statement, index);
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
      const int size = sqlite3_column_bytes(statement, index);
      return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
    }
    case SQLITE_NULL:
      return std::monostate{};
    default:
      TLM_LOG_ERROR(kPulseLogTag,
                    fmt::format("Could not retrieve column value at index {} from statement: unknown type {}.", index,
                                type));
      return std::monostate{};
  }
}

std::int64_t DBStorage::getPageSizeInOpenedDatabase(sqlite3* db, int* result) {
  return querySingleValue("PRAGMA page_size;", db, result);
}

std::int64_t DBStorage::getPageCountInOpenedDatabase(sqlite3* db, int* result) {
  return querySingleValue("PRAGMA page_count;", db, result);
}

std::int64_t DBStorage::getMaxPageCountInOpenedDatabase(sqlite3* db, int* result) {
  return querySingleValue("PRAGMA max_page_count;", db, result);
}

std::int64_t DBStorage::querySingleValue(std::string_view query, sqlite3* db, int* result,
                                         const StorageBindableArray* values) {
  int code = kOk;
  const Rows rows = executeSelectionQuery(query, db, values, &code);
  if (result) *result = code;
  if (rows.empty() || rows.front().empty()) return 0;
  const auto* value = std::get_if<std::int64_t>(&rows.front().front());
  return value ? *value : 0;
}

int DBStorage::enableWriteAheadLogInOpenedDatabase(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  if (file && *file && !platform::mapsSharedMemorySafely(file)) {
    TLM_LOG_INFO(kPulseLogTag, fmt::format("The database {} lies on a FUSE or network file system: it keeps a rollback "
                                           "journal, every commit synced.",
                                           file));
    return kOk;
  }
  int result = kOk;
  // The pragma answers with the mode now in force; it stays in the file for later connections.
  const Rows mode = executeSelectionQuery("PRAGMA journal_mode = WAL", db, nullptr, &result);
  if (result != kOk) return result;
  const auto* text = mode.empty() || mode.front().empty() ? nullptr : std::get_if<std::string>(&mode.front().front());
  if (!text || *text != "wal") {
    TLM_LOG_WARNING(kPulseLogTag, fmt::format("Write-ahead logging is not available for the database (journal mode "
                                              "'{}'); every commit is synced.",
                                              text ? *text : std::string()));
    return kOk;
  }
  // In WAL mode, NORMAL syncs at checkpoints only: a commit survives a killed process, and a
  // power loss can cost the commits since the last checkpoint but never the file's consistency.
  return executeNonSelectionQuery("PRAGMA synchronous = NORMAL", db);
}

int DBStorage::useRollbackJournalInOpenedDatabase(sqlite3* db) {
  int result = kOk;
  executeSelectionQuery("PRAGMA locking_mode = EXCLUSIVE", db, nullptr, &result);
  if (result != kOk) return result;
  // The pragma answers with the mode now in force: a mode it could not leave stays.
  const Rows mode = executeSelectionQuery("PRAGMA journal_mode = DELETE", db, nullptr, &result);
  if (result != kOk) return result;
  const auto* text = mode.empty() || mode.front().empty() ? nullptr : std::get_if<std::string>(&mode.front().front());
  if (!text || *text != "delete") return kError;
  // An index a write-ahead run left is no one's now (every connection in that mode holds a shared
  // lock on the file, which the switch took past): it goes, as SQLite removes its own at a close.
  if (const char* file = sqlite3_db_filename(db, "main"); file && *file) {
    std::error_code ignored;
    std::filesystem::remove(std::string(file) + "-shm", ignored);
  }
  executeSelectionQuery("PRAGMA locking_mode = NORMAL", db, nullptr, &result);
  return result;
}

int DBStorage::setMaxPageCount(std::int64_t pageCount, sqlite3* db) {
  // The pragma answers with the limit now in force, one row: read as a selection, so that row is
  // not taken for a failed step.
  int result = kOk;
  executeSelectionQuery(fmt::format("PRAGMA max_page_count = {}", pageCount), db, nullptr, &result);
  return result;
}

}  // namespace tlm
