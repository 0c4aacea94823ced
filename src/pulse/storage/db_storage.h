#pragma once
// The telemetry's thin layer over one SQLite file in the SDK data folder. It creates tables from
// a declarative schema, migrates or recreates the file when the schema version changes or the
// file is corrupt, and runs every statement on one connection that the storage opens while
// configuring the file and keeps until it goes, with its statements prepared once and the size
// limit in force on it.
//
// The file is journaled ahead of writing (WAL) with synchronous=NORMAL: a committed operation is
// in the operating system's hands when it returns, so a killed process loses nothing it was told
// was done and the file stays consistent; a power loss or kernel crash can lose the last commits
// before the next checkpoint, never the file's consistency. The log's index is a file mapped
// shared into memory ("-shm"), which a FUSE or network file system may fail with SIGBUS: there
// the file keeps a rollback journal (and full syncs), chosen as each connection opens, before it
// first reads the file (platform::mapsSharedMemorySafely). Closing the connection folds the log
// into the file and removes the log and its index.
//
// Threads: construction runs on the creating thread; operations are meant for the channel
// group's serial queue, but may come from any thread (a unit's first count runs off the queue).
// Operations of one storage take turns on a lock of their own, which also guards the connection;
// a busy timeout covers other connections to the file.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tlm {

// SQLite's result codes that callers act on.
namespace sqlite_result {
inline constexpr int kOk = 0;
inline constexpr int kError = 1;
inline constexpr int kCorrupt = 11;
inline constexpr int kFull = 13;
inline constexpr int kNotADatabase = 26;
inline constexpr int kRow = 100;
inline constexpr int kDone = 101;
}  // namespace sqlite_result

// A column value read back: the null marker (NULL, and any type other than INTEGER or TEXT), a
// 64-bit integer or UTF-8 text.
using ColumnValue = std::variant<std::monostate, std::int64_t, std::string>;
using Row = std::vector<ColumnValue>;
using Rows = std::vector<Row>;

// One column of a table: its name and its type and constraint words in order
// ("INTEGER", "PRIMARY KEY", "AUTOINCREMENT").
struct ColumnSchema {
  std::string name;
  std::vector<std::string> words;
};
using ColumnsSchema = std::vector<ColumnSchema>;
struct TableSchema {
  std::string name;
  ColumnsSchema columns;
};
// Tables are created in this order.
using Schema = std::vector<TableSchema>;

// Statement parameters, bound in order to ?1, ?2, ...
class StorageBindableArray {
 public:
  // Text is copied by the library when bound; an absent text binds NULL.
  void addString(std::optional<std::string> value);
  void addNumber(std::int64_t value);
  std::size_t count() const { return values_.size(); }
  bool empty() const { return values_.empty(); }

  // Binds every value; the first failure is logged and returned, and binding stops there.
  int bindAllValuesWithStatement(sqlite3_stmt* statement, sqlite3* db) const;

 private:
  std::vector<std::variant<std::optional<std::string>, std::int64_t>> values_;
};

class DBStorage {
 public:
  static constexpr std::int64_t kDefaultMaxSizeInBytes = 10 * 1024 * 1024;
  // How long an operation waits for another connection's lock before SQLite gives up.
  static constexpr std::chrono::milliseconds kBusyTimeout{1000};
  // read-write, create, URI file names
  static constexpr int kOpenFlags = 0x46;

  // Builds a storage and configures its file (creating, migrating or recreating it). The type's
  // constructor only stores its fields: configuration runs here, after construction, so the
  // hooks reach the subclass. Never null; a file that cannot be configured leaves a storage whose
  // operations return SQLite's codes.
  template <typename T, typename... Args>
  static std::shared_ptr<T> create(Args&&... args) {
    std::shared_ptr<T> storage(new T(std::forward<Args>(args)...));
    storage->initialize();
    return storage;
  }

  virtual ~DBStorage();
  DBStorage(const DBStorage&) = delete;
  DBStorage& operator=(const DBStorage&) = delete;

  const std::filesystem::path& dbFileURL() const { return dbFileURL_; }
  // SQLite's code of the configuration at creation (after recreating a broken file): not kOk
  // when the file could not be opened or configured then.
  int configurationResult() const { return configurationResult_; }
  std::int64_t maxSizeInBytes() const { return maxSizeInBytes_.load(); }
  std::int64_t pageSize() const { return pageSize_.load(); }
  const Schema& schema() const { return schema_; }

  // Configures the file: creates it, reads its page size, creates missing tables, runs the
  // customize or migrate hook, turns on auto-vacuum and writes the version. SQLite's code.
  int configureDatabaseWithSchema(const Schema& schema, std::uint64_t version, std::string_view filename);

  // One operation: runs `block` with the storage's connection (opened again first when it is
  // not open), the size limit in force on it. The block's code, or the open or limit failure that
  // kept it from running. A block may run further operations of this storage.
  int executeQueryUsingBlock(const std::function<int(sqlite3* db)>& block);

  // One statement that returns no rows, in its own operation, on a statement prepared once and
  // kept with the connection.
  int executeNonSelectionQuery(std::string_view query, const StorageBindableArray* values = nullptr);
  // The rows of one statement, in its own operation (an empty list when none could be read), on
  // a statement prepared once and kept. The code goes to `result` when given.
  Rows executeSelectionQuery(std::string_view query, const StorageBindableArray* values = nullptr,
                             int* result = nullptr);
  // SELECT COUNT(*) of a table, with an optional condition written by the program (values go in
  // as parameters, never into the text); 0 when nothing can be read.
  std::uint64_t countEntriesForTable(std::string_view table, std::optional<std::string_view> condition = {},
                                     const StorageBindableArray* values = nullptr);

  // Closes the connection and deletes the file (and the journal, write-ahead log and shared
  // index left beside it).
  bool dropDatabase();
  // Closes the connection, once an operation under way has ended: as the last connection to the
  // file, it folds the write-ahead log into the file and removes the log and its index. The next
  // operation opens the file again.
  void close();
  // Success when the table ends up absent / present.
  bool dropTable(std::string_view table);
  bool createTable(std::string_view table, const ColumnsSchema& columns);

  // Changes the size limit; `completion` (when given) is called exactly once, on this thread,
  // with whether the limit now stands.
  void setMaxStorageSize(std::int64_t sizeInBytes, const std::function<void(bool)>& completion);

  // The page limit in force on the connection (what SQLite answered when it was last set); 0
  // before the first operation. Meant for a block of executeQueryUsingBlock.
  std::int64_t maxPageCountInForce() const;

  // ---- Operations on a connection the caller opened.
  // A connection that closes itself. Null when opening failed.
  class Connection {
   public:
    Connection() = default;
    explicit Connection(sqlite3* db) : db_(db) {}
    ~Connection() { close(); }
    Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    sqlite3* get() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }
    void close();

   private:
    sqlite3* db_ = nullptr;
  };

  // On a file system whose shared memory maps are not safe, the connection keeps a rollback
  // journal from before its first read (useRollbackJournalInOpenedDatabase); null, the code in
  // `result`, when it cannot.
  static Connection openDatabaseAtFileURL(const std::filesystem::path& url, int* result);
  // The "file:" URI of a path, every byte outside the unreserved set and "/" percent-encoded.
  static std::string fileURIForPath(const std::filesystem::path& path);
  static int createTablesWithSchema(const Schema& schema, sqlite3* db);
  // "\"name\" WORD WORD, \"name\" WORD"
  static std::string columnsQueryFromColumnsSchema(const ColumnsSchema& columns);
  // table -> column -> zero-based position
  static std::map<std::string, std::map<std::string, std::size_t>> columnsIndexes(const Schema& schema);
  // An identifier in double quotes, any double quote inside doubled.
  static std::string quoteIdentifier(std::string_view name);
  static bool tableExists(std::string_view table, sqlite3* db, int* result = nullptr);
  static std::uint64_t versionInOpenedDatabase(sqlite3* db, int* result);
  static int setVersion(std::uint64_t version, sqlite3* db);
  static int enableAutoVacuumInOpenedDatabase(sqlite3* db);
  static int executeNonSelectionQuery(std::string_view query, sqlite3* db,
                                      const StorageBindableArray* values = nullptr);
  // Prepares, binds and runs `block` with the statement, then finalizes. The block's code, or
  // the prepare or binding failure.
  static int executeQuery(std::string_view query, sqlite3* db, const StorageBindableArray* values,
                          const std::function<int(sqlite3_stmt* statement)>& block);
  // The rows read (so far, when a step fails); the code goes to `result` when given.
  static Rows executeSelectionQuery(std::string_view query, sqlite3* db, const StorageBindableArray* values,
                                    int* result = nullptr);
  static ColumnValue columnValueFromStatement(sqlite3_stmt* statement, int index);
  static std::int64_t getPageSizeInOpenedDatabase(sqlite3* db, int* result = nullptr);
  static std::int64_t getPageCountInOpenedDatabase(sqlite3* db, int* result = nullptr);
  static std::int64_t getMaxPageCountInOpenedDatabase(sqlite3* db, int* result = nullptr);
  // The first column of the first row as a number; 0 when there is none.
  static std::int64_t querySingleValue(std::string_view query, sqlite3* db, int* result = nullptr,
                                       const StorageBindableArray* values = nullptr);
  static int setMaxPageCount(std::int64_t pageCount, sqlite3* db);
  // Write-ahead journaling with synchronous=NORMAL; a file on a file system whose shared memory
  // maps are not safe, or one SQLite keeps from the log, keeps its rollback journal and full
  // syncs. SQLite's code.
  static int enableWriteAheadLogInOpenedDatabase(sqlite3* db);
  // The rollback journal, for a connection that has not read its file yet. A file left in
  // write-ahead mode is read once with the log's index in the connection's own memory (exclusive
  // locking, set before the first read, keeps SQLite from mapping the shared index), its log
  // folded in, and turned back to a rollback journal, the index that run left removed; the
  // locking is normal again from the next read on. SQLite's code; kError when the file stays in
  // write-ahead mode.
  static int useRollbackJournalInOpenedDatabase(sqlite3* db);
  // Lets file names be URIs; runs once per process, before the first open. Its remembered code.
  static int configureSQLite();

  // Lets the next storage built log the global set-up result again.
  static void resetForTesting();

 protected:
  DBStorage(Schema schema, std::uint64_t version, std::string filename);
  DBStorage(std::uint64_t version, std::string filename);

  // Runs on a new file with its open connection, during configuration.
  virtual void customizeDatabase(sqlite3* db);
  // Runs on a file whose stored version is lower than the new one, during configuration.
  virtual void migrateDatabase(sqlite3* db, std::uint64_t fromVersion);

 private:
  void initialize();
  // The storage's connection, opened (and set up) when it is not open; null, the code in
  // `result`, when the file cannot be opened or was never configured. Under operationLock_.
  sqlite3* connectionForOperation(int* result);
  // Sets the connection's journal mode and page limit; SQLite's code.
  int setUpConnection(sqlite3* db);
  // Applies maxSizeInBytes_ when the limit in force differs. Under operationLock_.
  int applyPageLimit(sqlite3* db);
  // Finalizes the kept statements and closes the connection. Under operationLock_.
  void closeConnection();
  // The kept statement of `query`, prepared on first use; null (the code in `result`) when
  // preparing fails or the text holds no statement.
  sqlite3_stmt* preparedStatement(std::string_view query, sqlite3* db, int* result);
  // Runs `block` with the kept statement of `query`, values bound; resets it afterwards.
  int executeKeptQuery(std::string_view query, sqlite3* db, const StorageBindableArray* values,
                       const std::function<int(sqlite3_stmt* statement)>& block);

  Schema schema_;
  std::uint64_t version_ = 0;
  std::string filename_;
  std::filesystem::path dbFileURL_;
  int configurationResult_ = 0;
  std::atomic<std::int64_t> maxSizeInBytes_{kDefaultMaxSizeInBytes};
  std::atomic<std::int64_t> pageSize_{0};
  // Held for each operation. Recursive: a block may run another operation of the same storage.
  mutable std::recursive_mutex operationLock_;
  // Guarded by operationLock_: the connection, its kept statements and the page limit in force
  // on it (0: not set yet).
  Connection connection_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
  std::int64_t pageLimitInForce_ = 0;
};

}  // namespace tlm
