/*
 * Exercises DBStorage end to end through TestStorage, a subclass built on a two-table schema. Each
 * outcome is checked both through the storage's own calls and through the sqlite3 command-line
 * tool reading the same file. Every test starts from DBStorageTest::SetUp, which resets
 * DBStorage's shared state after the fixture's setup, so one-time log lines and hook counts are
 * seen fresh. Helpers corrupt a file by overwriting bytes, insert rows with bound values and make
 * every path report a chosen file-system magic number. Log lines are asserted as part of the
 * expected behaviour, next to result codes and file contents.
 */
#include "pulse/storage/db_storage.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "platform/file_system_kind.h"
#include "pulse/testing/pulse_fixture.h"
#include "pulse/testing/sqlite_cli.h"
#include "pulse/util/utility.h"

namespace tlm {
namespace {

using namespace sqlite_result;

// Two tables: items has an autoincrement key, a NOT NULL name, an optional note and a value, and
// extra has REAL and BLOB columns, which the storage's reader does not decode (see
// ColumnValuesAndBindings). Column order here fixes the positions columnsIndexes reports, e.g.
// value is 3.
Schema testSchema() {
  return {
      {"items",
       {{"id", {"INTEGER", "PRIMARY KEY", "AUTOINCREMENT"}},
        {"name", {"TEXT", "NOT NULL"}},
        {"note", {"TEXT"}},
        {"value", {"INTEGER"}}}},
      {"extra", {{"k", {"REAL"}}, {"v", {"BLOB"}}}},
  };
}

// A small storage of its own, counting its hooks.
class TestStorage : public DBStorage {
 public:
  // Incremented by customizeDatabase; the tests expect 1 when the file was created or recreated
  // and 0 when an existing file is opened.
  int customized = 0;
  // Each fromVersion passed to migrateDatabase, in call order; empty when no migration ran.
  std::vector<std::uint64_t> migratedFrom;

 protected:
  // Lets DBStorage, whose create<TestStorage> builds these objects, reach the protected
  // constructor.
  friend class DBStorage;
  TestStorage(std::uint64_t version, std::string filename) : DBStorage(testSchema(), version, std::move(filename)) {}

  // Creates an index, so the CLI can see that the hook ran against the new file's connection.
  void customizeDatabase(sqlite3* db) override {
    ++customized;
    executeNonSelectionQuery("CREATE INDEX \"ix_items_value\" ON \"items\" (\"value\")", db);
  }
  void migrateDatabase(sqlite3* /*db*/, std::uint64_t fromVersion) override { migratedFrom.push_back(fromVersion); }
};

class DBStorageTest : public testing::PulseFixture {
 protected:
  // Resetting after the fixture's setup gives each test fresh shared state, so e.g. the global
  // configuration line is logged once per test.
  void SetUp() override {
    PulseFixture::SetUp();
    DBStorage::resetForTesting();
  }

  static constexpr std::uint64_t kVersion = 3;

  // Defaults are shared across tests, so two calls without arguments open the same file with the
  // same version.
  std::shared_ptr<TestStorage> make(std::string filename = "test.sqlite", std::uint64_t version = kVersion) {
    return DBStorage::create<TestStorage>(version, std::move(filename));
  }

  // The sqlite3 command-line tool, an independent reader of the file.
  static std::string cli(const std::filesystem::path& file, std::string_view sql) { return testing::sqliteCli(file, sql); }

  static std::filesystem::path pathOf(std::string_view filename) { return Utility::pulseDirectoryURL() / filename; }

  // Writes size bytes of 0xA5 from offset in place: opening for both input and output keeps the
  // file's other bytes, unlike a truncating output stream. The ASSERT returns only from this
  // helper, and the caller goes on.
  static void overwrite(const std::filesystem::path& file, std::uint64_t offset, std::size_t size) {
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(stream) << file;
    stream.seekp(static_cast<std::streamoff>(offset));
    const std::string garbage(size, '\xA5');
    stream.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }

  // Values bind in placeholder order: name, note, value. A note of nullopt binds NULL. Returns the
  // storage's result code.
  static int insertItem(DBStorage& storage, std::string name, std::int64_t value, std::optional<std::string> note = {}) {
    StorageBindableArray values;
    values.addString(std::move(name));
    values.addString(std::move(note));
    values.addNumber(value);
    return storage.executeNonSelectionQuery("INSERT INTO \"items\" (\"name\", \"note\", \"value\") VALUES (?, ?, ?)",
                                            &values);
  }
};

// A first open logs the global configuration and one vacuum, runs the hook once and no migration,
// and stamps user_version with kVersion. A second open of the same file logs none of those.
TEST_F(DBStorageTest, ANewFileGetsTheSchemaTheHookAutoVacuumAndTheVersion) {
  const auto storage = make();
  const auto file = pathOf("test.sqlite");
  ASSERT_EQ(storage->dbFileURL(), file);
  EXPECT_EQ(storage->customized, 1);
  EXPECT_TRUE(storage->migratedFrom.empty());
  EXPECT_EQ(storage->pageSize(), 4096);
  EXPECT_EQ(storage->maxSizeInBytes(), DBStorage::kDefaultMaxSizeInBytes);

  // ORDER BY rootpage lists tables in creation order, items before extra, so the expected text is
  // stable.
  EXPECT_EQ(cli(file, "SELECT sql FROM sqlite_master WHERE type='table' AND name IN ('items','extra') ORDER BY rootpage"),
            "CREATE TABLE \"items\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"name\" TEXT NOT NULL, \"note\" TEXT, "
            "\"value\" INTEGER)\nCREATE TABLE \"extra\" (\"k\" REAL, \"v\" BLOB)");
  EXPECT_EQ(cli(file, "SELECT name FROM sqlite_master WHERE type='index'"), "ix_items_value");
  // 1 is FULL auto-vacuum.
  EXPECT_EQ(cli(file, "PRAGMA auto_vacuum"), "1");
  EXPECT_EQ(cli(file, "PRAGMA user_version"), "3");

  EXPECT_TRUE(logged(LogLevel::Debug, "SQLite global configuration successfully updated."));
  EXPECT_TRUE(logged(LogLevel::Info, "Created \"test.sqlite\" database with 3 version."));
  EXPECT_EQ(countLogged(LogLevel::Debug, "Vacuuming database and enabling auto_vacuum"), 1u);
  EXPECT_FALSE(logged(LogLevel::Error, "Failed to initialize database."));

  // Opening it again changes nothing: no hook, no second vacuum.
  clearLogged();
  const auto again = make();
  EXPECT_EQ(again->customized, 0);
  EXPECT_TRUE(again->migratedFrom.empty());
  EXPECT_FALSE(logged(LogLevel::Debug, "Vacuuming database and enabling auto_vacuum"));
  EXPECT_FALSE(logged(LogLevel::Debug, "SQLite global configuration successfully updated.")) << "logged once";
}

// Each case stamps user_version with the CLI and reopens. Stored 0 and 1, both below 3, call
// migrateDatabase once with that value; 3 and 7 call nothing. In every case user_version ends at
// 3.
TEST_F(DBStorageTest, StoredVersionDecidesMigration) {
  struct Case {
    std::uint64_t stored;
    std::vector<std::uint64_t> migratedFrom;
  };
  for (const Case& c : {Case{1, {1}}, Case{0, {0}}, Case{3, {}}, Case{7, {}}}) {
    SCOPED_TRACE(c.stored);
    // Creates the file and drops the only reference at once, leaving the CLI to write the stamp.
    make("v.sqlite").reset();
    ASSERT_EQ(cli(pathOf("v.sqlite"), "PRAGMA user_version = " + std::to_string(c.stored) + "; PRAGMA user_version"),
              std::to_string(c.stored));
    clearLogged();
    const auto storage = make("v.sqlite");
    EXPECT_EQ(storage->migratedFrom, c.migratedFrom);
    EXPECT_EQ(storage->customized, 0);
    EXPECT_EQ(logged(LogLevel::Info, "Migrating \"v.sqlite\" database from version " + std::to_string(c.stored) +
                                         " to 3."),
              !c.migratedFrom.empty());
    EXPECT_EQ(cli(pathOf("v.sqlite"), "PRAGMA user_version"), "3") << "a higher version is overwritten too";
    // Removing the file makes the next case create it afresh.
    ASSERT_TRUE(std::filesystem::remove(pathOf("v.sqlite")));
  }
}

// Garbage over the first 100 bytes, the SQLite header, makes the file unreadable. The storage
// deletes it and builds a new one, running the hook again. The lost row stays gone and
// integrity_check passes.
TEST_F(DBStorageTest, ABrokenHeaderIsDroppedAndConfiguredOnceMore) {
  {
    const auto storage = make();
    ASSERT_EQ(insertItem(*storage, "lost", 1), kOk);
  }
  const auto file = pathOf("test.sqlite");
  overwrite(file, 0, 100);
  // A journal or write-ahead log left beside the broken file must not be applied to the new one.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) std::ofstream(file.string() + suffix) << "stale";

  const auto storage = make();
  EXPECT_EQ(storage->customized, 1) << "configured as a new file";
  EXPECT_TRUE(loggedContaining(LogLevel::Verbose, "has been deleted."));
  EXPECT_FALSE(logged(LogLevel::Error, "Failed to initialize database."));
  EXPECT_EQ(storage->countEntriesForTable("items"), 0u);
  EXPECT_EQ(insertItem(*storage, "new", 2), kOk);
  EXPECT_EQ(cli(file, "SELECT name FROM items"), "new");
  EXPECT_EQ(cli(file, "PRAGMA integrity_check"), "ok");
  // The stale rollback journal is expected to go with the broken file.
  EXPECT_FALSE(std::filesystem::exists(file.string() + "-journal"));
}

// A directory at the file's path makes opening fail. Each later call still returns a failure code
// or an empty result, and setMaxStorageSize still calls its completion once with false.
TEST_F(DBStorageTest, AnUnopenablePathLeavesAStorageThatAnswersWithCodes) {
  std::filesystem::create_directories(pathOf("folder.sqlite"));
  const auto storage = make("folder.sqlite");
  EXPECT_TRUE(logged(LogLevel::Error, "Failed to initialize database."));

  EXPECT_NE(insertItem(*storage, "x", 1), kOk);
  int result = kOk;
  EXPECT_TRUE(storage->executeSelectionQuery("SELECT * FROM \"items\"", nullptr, &result).empty());
  EXPECT_NE(result, kOk);
  EXPECT_EQ(storage->countEntriesForTable("items"), 0u);
  EXPECT_FALSE(storage->createTable("t", {{"a", {"TEXT"}}}));
  EXPECT_FALSE(storage->dropTable("items"));

  int calls = 0;
  bool outcome = true;
  storage->setMaxStorageSize(40960, [&](bool success) {
    ++calls;
    outcome = success;
  });
  EXPECT_EQ(calls, 1) << "the caller learns the outcome even when the file cannot be opened";
  EXPECT_FALSE(outcome);
}

// 60 rows of 900 bytes fill more than 12 pages. Pages from the seventh on are overwritten, so the
// open still succeeds but reading items returns SQLITE_CORRUPT (11).
TEST_F(DBStorageTest, ACorruptPageFailsTheQueryWithItsCode) {
  {
    const auto writer = make();
    const std::string text(900, 'x');
    for (int i = 0; i < 60; ++i) ASSERT_EQ(insertItem(*writer, text, i), kOk);
  }  // closed: the write-ahead log is moved into the file
  const auto file = pathOf("test.sqlite");
  ASSERT_FALSE(std::filesystem::exists(file.string() + "-wal"));
  // Page count at the 4096-byte page size asserted in the first test.
  const auto pages = std::filesystem::file_size(file) / 4096;
  ASSERT_GT(pages, 12u);
  // Everything past the first pages (schema, pointer map, roots) is garbage now.
  overwrite(file, 6 * 4096, static_cast<std::size_t>((pages - 6) * 4096));

  const auto storage = make();
  EXPECT_FALSE(logged(LogLevel::Error, "Failed to initialize database.")) << "the schema pages are intact";
  int result = kOk;
  const Rows rows = storage->executeSelectionQuery("SELECT \"name\" FROM \"items\"", nullptr, &result);
  EXPECT_EQ(result, kCorrupt);
  EXPECT_TRUE(loggedContaining(LogLevel::Error, "Query failed with error: 11"));
}

// A name with characters special in URIs must reach SQLite as a literal file name: the CLI finds
// the row in exactly that file, and only the file and its two side files exist.
TEST_F(DBStorageTest, AnOddPathOpensExactlyThatFile) {
  const std::string name = "odd #%? name%20.sqlite";
  const auto storage = make(name);
  EXPECT_FALSE(logged(LogLevel::Error, "Failed to initialize database."));
  ASSERT_EQ(insertItem(*storage, "here", 5), kOk);
  EXPECT_EQ(cli(pathOf(name), "SELECT name, value FROM items"), "here|5");
  std::set<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(Utility::pulseDirectoryURL())) {
    entries.insert(entry.path().filename().string());
  }
  // The open connection's write-ahead log and its index sit beside the file.
  EXPECT_EQ(entries, (std::set<std::string>{name, name + "-shm", name + "-wal"}));
  // Space, #, % and ? each become %XX, so the literal '%' in a name cannot be read back as an
  // escape.
  EXPECT_EQ(DBStorage::fileURIForPath("/a b/c#d%e?f"), "file:///a%20b/c%23d%25e%3Ff");
}

// 20000 bytes is 4.88 pages and rounds up to 5 pages, 20480 bytes. 20480 is already whole, is kept
// as is and is logged without the rounding note.
TEST_F(DBStorageTest, SizeLimitRoundsUpToWholePages) {
  // One small table: the file holds three pages (header and schema, pointer map, table root).
  const auto storage = DBStorage::create<DBStorage>(Schema{{"t", {{"a", {"TEXT"}}}}}, 1u, std::string("small.sqlite"));
  ASSERT_EQ(storage->pageSize(), 4096);
  // The five-page limit must not be below the file's size, or the change would be refused as in
  // the next test.
  ASSERT_LE(std::stoi(cli(pathOf("small.sqlite"), "PRAGMA page_count")), 5);

  struct Case {
    std::int64_t requested;
    std::int64_t stored;
    const char* line;
  };
  for (const Case& c : {Case{20000, 20480, "Changed maximum database size to 20480 bytes (next multiple of 4KiB)."},
                        Case{20480, 20480, "Changed maximum database size to 20480 bytes."}}) {
    clearLogged();
    int calls = 0;
    bool outcome = false;
    storage->setMaxStorageSize(c.requested, [&](bool success) {
      ++calls;
      outcome = success;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(outcome);
    EXPECT_EQ(storage->maxSizeInBytes(), c.stored);
    EXPECT_TRUE(logged(LogLevel::Info, c.line)) << c.requested;
  }
  // Operations run under the limit: the connection of each one reports five pages.
  std::int64_t seen = 0;
  // Reads the connection's page limit: 20480 / 4096 = 5.
  storage->executeQueryUsingBlock([&](sqlite3* db) {
    seen = DBStorage::getMaxPageCountInOpenedDatabase(db);
    return kOk;
  });
  EXPECT_EQ(seen, 5);
  // A null completion must be accepted.
  storage->setMaxStorageSize(20480, nullptr);  // no completion: nothing to call
}

// Twelve rows of 2000 bytes need more than the two pages an 8192-byte limit allows. The request is
// refused: completion false, limit unchanged, and a warning logged along with the page count
// found.
TEST_F(DBStorageTest, ALimitBelowTheStoredDataIsRefused) {
  const auto storage = make();
  for (int i = 0; i < 12; ++i) ASSERT_EQ(insertItem(*storage, std::string(2000, 'y'), i), kOk);
  const auto pages = std::stoll(cli(pathOf("test.sqlite"), "PRAGMA page_count"));
  ASSERT_GT(pages, 5);

  int calls = 0;
  bool outcome = true;
  storage->setMaxStorageSize(4096 * 2, [&](bool success) {
    ++calls;
    outcome = success;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(outcome);
  EXPECT_EQ(storage->maxSizeInBytes(), DBStorage::kDefaultMaxSizeInBytes);
  EXPECT_TRUE(logged(LogLevel::Warning, "Cannot change database size to 8192 bytes as it would cause a loss of data. "
                                        "Maximum database size will not be changed."));
  EXPECT_TRUE(logged(LogLevel::Debug, "Found " + std::to_string(pages) + " pages in the database."));
}

// A limit equal to the current size leaves no room. A 20000-byte insert returns SQLITE_FULL (13),
// logged only at Debug, and the file stays readable and consistent afterwards.
TEST_F(DBStorageTest, AFullFileAnswersFullAndLaterOperationsWork) {
  const auto storage = make();
  const auto pages = std::stoll(cli(pathOf("test.sqlite"), "PRAGMA page_count"));
  bool outcome = false;
  storage->setMaxStorageSize(pages * 4096, [&](bool success) { outcome = success; });
  ASSERT_TRUE(outcome);

  EXPECT_EQ(insertItem(*storage, std::string(20000, 'z'), 1), kFull);
  EXPECT_TRUE(loggedContaining(LogLevel::Debug, "Query failed with error: 13\n\t"));
  EXPECT_FALSE(loggedContaining(LogLevel::Error, "Could not execute the statement"));

  int result = kError;
  EXPECT_EQ(storage->countEntriesForTable("items"), 0u);
  storage->executeSelectionQuery("SELECT * FROM \"items\"", nullptr, &result);
  EXPECT_EQ(result, kOk);
  EXPECT_EQ(cli(pathOf("test.sqlite"), "PRAGMA integrity_check"), "ok");
}

// 3'000'000'000 exceeds a 32-bit int, so ids and values test the 64-bit bind and read path.
// Autoincrement continues from the explicit id to 3'000'000'001.
TEST_F(DBStorageTest, ColumnValuesAndBindings) {
  const auto storage = make();
  // An id past 2^31 - 1 must come back whole, and the next one follows it.
  StorageBindableArray explicitId;
  explicitId.addNumber(3'000'000'000);
  explicitId.addString(std::string("big"));
  ASSERT_EQ(storage->executeNonSelectionQuery("INSERT INTO \"items\" (\"id\", \"name\") VALUES (?, ?)", &explicitId),
            kOk);
  ASSERT_EQ(insertItem(*storage, "next", -5'000'000'000, std::nullopt), kOk);
  // A note of length 4 with an embedded zero byte must bind and read back whole, not stop at the
  // zero.
  ASSERT_EQ(insertItem(*storage, "emoji \xF0\x9F\x98\x80", 7, std::string("n\0te", 4)), kOk);

  const Rows rows = storage->executeSelectionQuery("SELECT \"id\", \"name\", \"note\", \"value\" FROM \"items\" ORDER BY \"id\"");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], ColumnValue(std::int64_t{3'000'000'000}));
  EXPECT_EQ(rows[1][0], ColumnValue(std::int64_t{3'000'000'001}));
  EXPECT_EQ(rows[1][2], ColumnValue(std::monostate{})) << "an absent text binds NULL";
  EXPECT_EQ(rows[1][3], ColumnValue(std::int64_t{-5'000'000'000}));
  EXPECT_EQ(rows[2][1], ColumnValue(std::string("emoji \xF0\x9F\x98\x80")));
  EXPECT_EQ(rows[2][2], ColumnValue(std::string("n\0te", 4)));
  // Row 0 got no note and row 1 bound nullopt: two NULLs.
  EXPECT_EQ(cli(pathOf("test.sqlite"), "SELECT count(*) FROM items WHERE note IS NULL"), "2");

  // Only INTEGER, TEXT and NULL are read; anything else is the null marker and an ERROR line.
  ASSERT_EQ(cli(pathOf("test.sqlite"), "INSERT INTO extra VALUES (1.5, x'0102')"), "");
  const Rows other = storage->executeSelectionQuery("SELECT \"k\", \"v\" FROM \"extra\"");
  ASSERT_EQ(other.size(), 1u);
  // Types 2 and 4 are SQLITE_FLOAT and SQLITE_BLOB.
  EXPECT_EQ(other[0], (Row{std::monostate{}, std::monostate{}}));
  EXPECT_TRUE(logged(LogLevel::Error, "Could not retrieve column value at index 0 from statement: unknown type 2."));
  EXPECT_TRUE(logged(LogLevel::Error, "Could not retrieve column value at index 1 from statement: unknown type 4."));

  StorageBindableArray condition;
  condition.addNumber(0);
  // Only row 2's value 7 is above 0; the others hold NULL and -5'000'000'000.
  EXPECT_EQ(storage->countEntriesForTable("items", "\"value\" > ?", &condition), 1u);
  EXPECT_EQ(storage->countEntriesForTable("items"), 3u);
}

TEST_F(DBStorageTest, FailuresReturnTheirCodes) {
  const auto storage = make();
  // A syntax error fails at prepare with SQLITE_ERROR (1).
  EXPECT_EQ(storage->executeNonSelectionQuery("SELEKT nothing"), kError);
  EXPECT_TRUE(loggedContaining(LogLevel::Error, "Failed to prepare SQLite statement, result=1\n\t"));

  // A NOT NULL violation is a failing step, logged with the library's message.
  StorageBindableArray nullName;
  nullName.addString(std::nullopt);
  EXPECT_EQ(storage->executeNonSelectionQuery("INSERT INTO \"items\" (\"name\") VALUES (?)", &nullName),
            SQLITE_CONSTRAINT);
  EXPECT_TRUE(loggedContaining(LogLevel::Error, "Could not execute the statement, result=19\n\tNOT NULL"));

  // Too many values: binding the extra one fails and the statement never runs.
  StorageBindableArray tooMany;
  tooMany.addString(std::string("a"));
  tooMany.addNumber(1);
  // SQLITE_RANGE (25): parameter 2 has no placeholder, and the insert never runs, so items stays
  // empty.
  EXPECT_EQ(storage->executeNonSelectionQuery("INSERT INTO \"items\" (\"name\") VALUES (?)", &tooMany), SQLITE_RANGE);
  EXPECT_TRUE(loggedContaining(LogLevel::Error, "Binding query parameter 2 failed with error: 25."));
  EXPECT_EQ(storage->countEntriesForTable("items"), 0u);

  // A step failing after two rows: those rows and the code come back.
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(insertItem(*storage, "r", i), kOk);
  int result = kOk;
  // Values 1 and 2 take the ELSE branch. At value 3, abs of the smallest 64-bit integer overflows
  // and the step fails, so the two rows read so far come back with SQLITE_ERROR.
  const Rows rows = storage->executeSelectionQuery(
      "SELECT \"value\", CASE WHEN \"value\" > 2 THEN abs(-9223372036854775807 - 1) ELSE 0 END FROM \"items\" "
      "ORDER BY \"id\"",
      nullptr, &result);
  EXPECT_EQ(result, kError);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][0], ColumnValue(std::int64_t{2}));
  EXPECT_TRUE(loggedContaining(LogLevel::Error, "Query failed with error: 1\n\tinteger overflow"));
}

// Creating an existing table and dropping an absent one both report success. A name holding a
// double quote and SQL is quoted as one identifier, so items survives.
TEST_F(DBStorageTest, TablesAreDroppedAndCreatedOnce) {
  const auto storage = make();
  const ColumnsSchema columns = {{"a", {"TEXT"}}, {"b", {"INTEGER", "NOT NULL"}}};
  EXPECT_EQ(DBStorage::columnsQueryFromColumnsSchema(columns), "\"a\" TEXT, \"b\" INTEGER NOT NULL");
  // Maps each table's column names to their positions in schema order.
  const auto indexes = DBStorage::columnsIndexes(testSchema());
  EXPECT_EQ(indexes.at("items").at("id"), 0u);
  EXPECT_EQ(indexes.at("items").at("value"), 3u);
  EXPECT_EQ(indexes.at("extra").at("v"), 1u);

  // A name with a double quote stays one identifier.
  for (const std::string name : {"plain", "we\"ird; DROP TABLE items; --"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(storage->createTable(name, columns));
    EXPECT_TRUE(logged(LogLevel::Verbose, "Table " + name + " has been created"));
    EXPECT_TRUE(storage->createTable(name, columns)) << "already present";
    EXPECT_EQ(storage->countEntriesForTable(name), 0u);
    EXPECT_TRUE(storage->dropTable(name));
    EXPECT_TRUE(logged(LogLevel::Verbose, "Table " + name + " has been deleted"));
    EXPECT_TRUE(storage->dropTable(name)) << "already absent";
  }
  int exists = kError;
  // tableExists needs an open connection, reached here through executeQueryUsingBlock. exists gets
  // the result code of the first check.
  storage->executeQueryUsingBlock([&](sqlite3* db) {
    EXPECT_TRUE(DBStorage::tableExists("items", db, &exists));
    EXPECT_FALSE(DBStorage::tableExists("plain", db));
    return kOk;
  });
  EXPECT_EQ(exists, kOk);
}

// Whether this process has a file of that name mapped (SQLite maps the write-ahead log's index).
bool mapsFileNamed(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // Each line of /proc/self/maps ends with the mapped path, so a suffix match finds the file
    // whatever its directory.
    if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0) return true;
  }
  return false;
}

// The file system of every path answered as the one of that magic number, for the test's life.
class AnsweredFileSystem {
 public:
  // Every path reports magic until destruction; the destructor installs an empty function in its
  // place.
  explicit AnsweredFileSystem(std::int64_t magic) {
    platform::setFileSystemTypeForTesting([magic](const std::filesystem::path&) { return magic; });
  }
  ~AnsweredFileSystem() { platform::setFileSystemTypeForTesting({}); }
  // Copies are deleted, so only one object clears the override.
  AnsweredFileSystem(const AnsweredFileSystem&) = delete;
  AnsweredFileSystem& operator=(const AnsweredFileSystem&) = delete;
};

// On a FUSE or network file system the file keeps a rollback journal: nothing maps the log's
// index, which such a disk may answer with SIGBUS. A file a killed run left in write-ahead mode
// is read with the index in memory, its log folded in, and turned to a rollback journal, the log
// and index that run left gone; another program reads the file all along.
TEST_F(DBStorageTest, OnAFuseOrNetworkFileSystemTheFileKeepsARollbackJournal) {
  // A local open first puts the file in write-ahead mode and maps its index as a baseline. Each
  // case then opens under its magic number and expects no mapped index, no -wal or -shm,
  // journal_mode delete and every row kept.
  const auto file = pathOf("test.sqlite");
  {
    const auto local = make();
    ASSERT_EQ(insertItem(*local, "before", 1), kOk);
    ASSERT_TRUE(mapsFileNamed("/test.sqlite-shm")) << "on a local disk the index is mapped";
  }
  struct Case {
    const char* name;
    std::int64_t magic;
    bool leftInWriteAheadMode;
  };
  for (const Case& c : {Case{"FUSE, a file closed in write-ahead mode", 0x65735546, false},
                        Case{"NFS, a file a killed run left in write-ahead mode", 0x6969, true},
                        Case{"SMB2, a file in rollback mode", static_cast<std::int64_t>(0xFE534D42), false}}) {
    SCOPED_TRACE(c.name);
    // Read before the run below: this reader, the last to close, would fold its log in.
    std::uint64_t rows = std::stoull(cli(file, "SELECT COUNT(*) FROM items"));
    if (c.leftInWriteAheadMode) {
      {
        const auto local = make();  // write-ahead mode again
      }
      // A run that wrote in write-ahead mode and died: its log and index stay, the row only there.
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        sqlite3* db = nullptr;
        // The child writes through its own connection and leaves by _exit without closing, so the
        // log and index stay as a killed run would leave them. Exit codes 2 and 3 show which step
        // failed.
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) ::_exit(2);
        if (sqlite3_exec(db, "INSERT INTO items (name, value) VALUES ('left', 2)", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
          ::_exit(3);
        }
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      ASSERT_GT(std::filesystem::file_size(file.string() + "-wal"), 0u);
      // The child's row exists only in the log; the storage must fold it in, so one more row is
      // expected.
      ++rows;
      // An index no one can open: touching it at all, as mapping it on such a disk, fails the open.
      std::filesystem::remove(file.string() + "-shm");
      std::filesystem::create_directory(file.string() + "-shm");
    }
    AnsweredFileSystem answered(c.magic);
    const auto storage = make();
    EXPECT_FALSE(logged(LogLevel::Error, "Failed to initialize database."));
    EXPECT_EQ(storage->countEntriesForTable("items"), rows);
    ASSERT_EQ(insertItem(*storage, "after", 3), kOk);
    EXPECT_FALSE(mapsFileNamed("/test.sqlite-shm"));
    EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(file.string() + "-shm"));
    EXPECT_EQ(cli(file, "PRAGMA journal_mode"), "delete");
    EXPECT_EQ(cli(file, "SELECT COUNT(*) FROM items"), std::to_string(rows + 1));
    EXPECT_TRUE(loggedContaining(LogLevel::Info, "lies on a FUSE or network file system"));
  }
}

// Two threads each insert and select 60 times on one storage. No call may fail, e.g. with
// SQLITE_BUSY, and all 120 rows must land.
TEST_F(DBStorageTest, ConcurrentOperationsNeverFailBusy) {
  const auto storage = make();
  constexpr int kPerThread = 60;
  std::atomic<int> failures{0};
  std::atomic<int> lastFailure{0};
  auto work = [&](int thread) {
    for (int i = 0; i < kPerThread; ++i) {
      int code = insertItem(*storage, "t" + std::to_string(thread), i);
      int selection = kOk;
      storage->executeSelectionQuery("SELECT \"id\" FROM \"items\" ORDER BY \"id\" DESC LIMIT 5", nullptr, &selection);
      // A failing insert's code wins; otherwise the selection's code counts.
      if (code == kOk) code = selection;
      if (code != kOk) {
        ++failures;
        lastFailure = code;
      }
    }
  };
  std::thread first(work, 1);
  std::thread second(work, 2);
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0) << "last failure " << lastFailure.load();
  EXPECT_EQ(storage->countEntriesForTable("items"), 2u * kPerThread);
}

}  // namespace
}  // namespace tlm
