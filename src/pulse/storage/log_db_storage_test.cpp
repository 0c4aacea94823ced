/*
 * The tests run the log store against its real file in the telemetry data folder and read the file
 * back through the SQLite command-line helper. They cover the table layout and migration, what a
 * save writes, load order and batch bookkeeping, paused target keys, bad rows, eviction under a
 * size limit, groups sharing a name prefix, ids past 32 bits, a folder that cannot be opened, a
 * writer killed mid-burst, and counts taken while another thread saves. The fixture resets the
 * storage base and registers the model classes before each test. Logs are told apart by their
 * session id, and `load` records the completion's one call.
 */
#include "pulse/storage/log_db_storage.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "platform/base64.h"
#include "pulse/model/common_schema_log.h"
#include "pulse/model/model_test_support.h"
#include "platform/testing/wait.h"
#include "pulse/testing/pulse_fixture.h"
#include "pulse/testing/sqlite_cli.h"
#include "pulse/util/utility.h"

namespace tlm {
namespace {

using testing::sqliteCli;

// The low byte of the flags is the priority, so kNormal stores priority 1 and kCritical priority
// 2.
constexpr Flags kNormal = 1;
constexpr Flags kCritical = 2;

class LogDBStorageTest : public testing::PulseFixture {
 protected:
  void SetUp() override {
    PulseFixture::SetUp();
    // Runs after the fixture's own setup, so every test starts from the storage base's test reset
    // with the model classes registered before any store is made.
    DBStorage::resetForTesting();
    registerModelClasses();
  }

  // The path the store is expected to open, checked against dbFileURL in the first test.
  static std::filesystem::path file() { return Utility::pulseDirectoryURL() / LogDBStorage::kFilename; }
  static std::string cli(std::string_view sql) { return sqliteCli(file(), sql); }

  // A plain log told apart by its session id; `padding` bytes of property text make it larger.
  static std::shared_ptr<AbstractLog> logNamed(const std::string& name, std::size_t padding = 0) {
    auto log = std::make_shared<LogWithProperties>();
    testing::fillLog(*log);
    log->sid = name;
    if (padding > 0) log->properties = Properties{{"padding", std::string(padding, 'p')}};
    return log;
  }

  static std::shared_ptr<CommonSchemaLog> csLog(const std::string& name, std::optional<std::string> token) {
    auto log = std::make_shared<CommonSchemaLog>();
    log->timestamp = testing::dateAt(1'700'000'000'000'000);
    log->ver = CommonSchemaLog::kVersion;
    log->name = name;
    log->sid = name;
    if (token) log->addTransmissionTargetToken(*token);
    return log;
  }

  static std::vector<std::string> names(const Storage::Logs& logs) {
    std::vector<std::string> result;
    // A null log shows as "<null>" and a log without a session id as "?", so a failed comparison
    // prints them instead of crashing.
    for (const auto& log : logs) result.push_back(log ? log->sid.value_or("?") : "<null>");
    return result;
  }

  struct Batch {
    std::vector<std::string> names;
    std::optional<std::string> batchId;
    bool more = false;
    int calls = 0;
    Storage::Logs logs;
  };
  // `more` is loadLogsWithGroupId's own answer; `calls` lets tests check that the completion ran
  // exactly once, even for an empty batch.
  static Batch load(LogDBStorage& store, const std::string& groupId, std::uint64_t limit,
                    const std::vector<std::string>& excluded = {}) {
    Batch batch;
    batch.more = store.loadLogsWithGroupId(groupId, limit, excluded, [&](const Storage::Logs& logs, const auto& id) {
      ++batch.calls;
      batch.logs = logs;
      batch.names = names(logs);
      batch.batchId = id;
    });
    return batch;
  }

  // Saves `count` logs named prefix0, prefix1, ...
  static void saveMany(LogDBStorage& store, const std::string& groupId, const std::string& prefix, int count,
                       Flags flags = kNormal) {
    // ASSERT_TRUE in a void helper only leaves the helper; the calling test goes on unless it
    // checks HasFatalFailure.
    for (int i = 0; i < count; ++i) ASSERT_TRUE(store.saveLog(logNamed(prefix + std::to_string(i)), groupId, flags));
  }
};

TEST_F(LogDBStorageTest, ANewFileHasTheTableTheIndexAndVersionFive) {
  const auto store = LogDBStorage::create();
  EXPECT_EQ(store->dbFileURL(), file());
  // The exact text SQLite keeps for the table: AUTOINCREMENT ids, groupId and log required, token,
  // key and priority nullable.
  EXPECT_EQ(cli("SELECT sql FROM sqlite_master WHERE name='logs'"),
            "CREATE TABLE \"logs\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"groupId\" TEXT NOT NULL, \"log\" TEXT "
            "NOT NULL, \"targetToken\" TEXT, \"targetKey\" TEXT, \"priority\" INTEGER)");
  EXPECT_EQ(cli("SELECT name FROM pragma_index_list('logs')"), "ix_logs_priority");
  EXPECT_EQ(cli("PRAGMA user_version"), "5");
  EXPECT_EQ(store->countLogs(), 0u);
}

TEST_F(LogDBStorageTest, AnOlderFileLosesItsLogsAndGetsTheIndex) {
  {
    const auto store = LogDBStorage::create();
    saveMany(*store, "g", "old", 3);
  }
  // Makes the file look like a version-4 file without the index, so the next create has to migrate
  // it.
  ASSERT_EQ(cli("DROP INDEX ix_logs_priority; PRAGMA user_version = 4; SELECT COUNT(*) FROM logs"), "3");

  const auto store = LogDBStorage::create();
  // Migration from version 4 drops the old rows rather than converting them, and the store stays
  // usable afterwards.
  EXPECT_EQ(store->countLogs(), 0u);
  EXPECT_EQ(cli("SELECT COUNT(*) FROM logs"), "0");
  EXPECT_EQ(cli("SELECT name FROM pragma_index_list('logs')"), "ix_logs_priority");
  EXPECT_EQ(cli("PRAGMA user_version"), "5");
  EXPECT_TRUE(store->saveLog(logNamed("new"), "g", kNormal));
  EXPECT_EQ(load(*store, "g", 10).names, std::vector<std::string>{"new"});
}

TEST_F(LogDBStorageTest, ASavedLogIsBase64OfItsArchiveWithTheLowByteOfTheFlagsAsPriority) {
  const auto store = LogDBStorage::create();
  const auto log = logNamed("a", 200);
  // 0x1FF02 has low byte 0x02, so the stored priority is 2; the bits above kPriorityMask are
  // ignored.
  ASSERT_TRUE(store->saveLog(log, "g", 0x1FF02));
  EXPECT_FALSE(store->saveLog(nullptr, "g", kNormal));

  EXPECT_EQ(cli("SELECT groupId, priority, targetToken IS NULL, targetKey IS NULL FROM logs"), "g|2|1|1");
  const std::string text = cli("SELECT log FROM logs");
  // The helper prints one line per row, so a newline would mean the base64 text was wrapped.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const auto decoded = platform::base64Decode(text);
  ASSERT_TRUE(decoded);
  const auto back = std::dynamic_pointer_cast<AbstractLog>(Utility::unarchiveKeyedData(decoded));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isEqual(*log));
  // On a fresh file the AUTOINCREMENT id of the first row is 1.
  EXPECT_TRUE(loggedContaining(LogLevel::Verbose, "Log is stored with id: '1'"));
}

TEST_F(LogDBStorageTest, LoadsAnswerWhetherMoreLogsWereAvailable) {
  struct Case {
    int stored;
    std::size_t loaded;
    bool more;
  };
  // 51 stored with a limit of 50 leaves one behind, so `more` is true; exactly 50 leaves none;
  // with 0 stored there is no batch and no batch id.
  for (const Case& c : {Case{51, 50, true}, Case{50, 50, false}, Case{0, 0, false}}) {
    SCOPED_TRACE(c.stored);
    const auto store = LogDBStorage::create();
    // Every iteration opens the same file, so the group is emptied first.
    store->deleteLogsWithGroupId("g");
    saveMany(*store, "g", "n", c.stored);
    const Batch batch = load(*store, "g", 50);
    EXPECT_EQ(batch.calls, 1);
    EXPECT_EQ(batch.names.size(), c.loaded);
    EXPECT_EQ(batch.more, c.more);
    EXPECT_EQ(batch.batchId.has_value(), c.loaded > 0);
  }
}

// The ids come out as n1=1, c1=2, n2=3, c2=4, other=5.
TEST_F(LogDBStorageTest, HighestPriorityFirstThenOldestAndBatchesAreDisjoint) {
  const auto store = LogDBStorage::create();
  ASSERT_TRUE(store->saveLog(logNamed("n1"), "g", kNormal));
  ASSERT_TRUE(store->saveLog(logNamed("c1"), "g", kCritical));
  ASSERT_TRUE(store->saveLog(logNamed("n2"), "g", kNormal));
  ASSERT_TRUE(store->saveLog(logNamed("c2"), "g", kCritical));
  ASSERT_TRUE(store->saveLog(logNamed("other"), "h", kCritical));

  const Batch first = load(*store, "g", 3);
  // Priority 2 comes first in id order (c1, c2), then the oldest priority-1 log n1; "other"
  // belongs to group h.
  EXPECT_EQ(first.names, (std::vector<std::string>{"c1", "c2", "n1"}));
  EXPECT_TRUE(first.more);
  const Batch second = load(*store, "g", 3);
  EXPECT_EQ(second.names, std::vector<std::string>{"n2"});
  EXPECT_FALSE(second.more);
  EXPECT_NE(first.batchId, second.batchId);
  const Batch none = load(*store, "g", 3);
  EXPECT_TRUE(none.names.empty());
  EXPECT_FALSE(none.batchId);

  // The first batch held ids 2, 4 and 1, which leaves ids 3 and 5.
  store->deleteLogsWithBatchId(*first.batchId, "g");
  EXPECT_EQ(cli("SELECT id FROM logs ORDER BY id"), "3\n5");
  // Sending failed for the second batch: it is loadable again only after a relaunch.
  EXPECT_TRUE(load(*store, "g", 10).names.empty());

  // An unknown batch id, or a known one under another group, changes nothing.
  store->deleteLogsWithBatchId("unknown", "g");
  // Batches are keyed by group and batch id together, so a real batch id under the wrong group
  // matches nothing and n2 and "other" remain.
  store->deleteLogsWithBatchId(*second.batchId, "h");
  EXPECT_EQ(store->countLogs(), 2u);

  // A new store object starts with no batches in memory, so n2 is handed out again.
  const auto relaunched = LogDBStorage::create();
  EXPECT_EQ(load(*relaunched, "g", 10).names, std::vector<std::string>{"n2"});
}

TEST_F(LogDBStorageTest, CommonSchemaTokensAreStoredEncryptedAndComeBackAttached) {
  const auto store = LogDBStorage::create();
  const std::string token = "key1-0123456789abcdef";
  ASSERT_TRUE(store->saveLog(csLog("cs", token), "g", kNormal));

  const std::string stored = cli("SELECT targetToken FROM logs");
  EXPECT_FALSE(stored.empty());
  // The token must not be stored in clear text; only its derived target key is stored as is.
  EXPECT_EQ(stored.find(token), std::string::npos);
  EXPECT_EQ(cli("SELECT targetKey FROM logs"), Utility::targetKeyFromTargetToken(token));

  const Batch batch = load(*store, "g", 10);
  ASSERT_EQ(batch.logs.size(), 1u);
  ASSERT_TRUE(std::dynamic_pointer_cast<CommonSchemaLog>(batch.logs[0]));
  const auto tokens = batch.logs[0]->transmissionTargetTokens();
  ASSERT_TRUE(tokens);
  EXPECT_EQ(*tokens, TokenSet{token});
}

TEST_F(LogDBStorageTest, APausedTargetKeyLeavesOutExactlyItsRows) {
  const auto store = LogDBStorage::create();
  ASSERT_TRUE(store->saveLog(csLog("k1", "k1-aaaa"), "g", kNormal));
  ASSERT_TRUE(store->saveLog(csLog("k2", "k2-bbbb"), "g", kNormal));
  ASSERT_TRUE(store->saveLog(csLog("none", std::nullopt), "g", kNormal));
  ASSERT_TRUE(store->saveLog(logNamed("plain"), "g", kNormal));
  ASSERT_TRUE(store->saveLog(csLog("k1b", "k1-cccc"), "g", kNormal));

  // Rows whose key is "k1" are left out, and "k3" has no rows. Logs without a token ("none",
  // "plain") are still loaded, in id order.
  EXPECT_EQ(load(*store, "g", 10, {"k1", "k3"}).names, (std::vector<std::string>{"k2", "none", "plain"}));
  // The rows left out were never put in a batch, so the next load hands them out.
  EXPECT_EQ(load(*store, "g", 10).names, (std::vector<std::string>{"k1", "k1b"}));
}

TEST_F(LogDBStorageTest, BadRowsPlantedOnDisk) {
  const auto store = LogDBStorage::create();
  ASSERT_TRUE(store->saveLog(csLog("empty", "k1-aaaa"), "g", kNormal));
  ASSERT_TRUE(store->saveLog(csLog("garbled", "k1-bbbb"), "g", kNormal));
  // Row 1 gets an empty token, row 2 text that does not decrypt, row 3 an undecodable log in group
  // g, and row 4 an undecodable log in group h.
  ASSERT_EQ(cli("UPDATE logs SET targetToken = '' WHERE id = 1;"
                "UPDATE logs SET targetToken = 'bm90IGEgdG9rZW4=' WHERE id = 2;"
                "INSERT INTO logs (groupId, log, priority) VALUES ('g', '!!not an archive', 1);"
                "INSERT INTO logs (groupId, log, priority) VALUES ('h', 'also not', 1);"
                "SELECT COUNT(*) FROM logs"),
            "4");

  const Batch batch = load(*store, "g", 10);
  // Rows with a bad token are still loaded, only without a token; the undecodable row 3 is deleted
  // and not returned.
  EXPECT_EQ(batch.names, (std::vector<std::string>{"empty", "garbled"}));
  for (const auto& log : batch.logs) EXPECT_FALSE(log->transmissionTargetTokens()) << *log->sid;
  EXPECT_TRUE(logged(LogLevel::Error, "Unexpected empty target token for log with Id 1."));
  EXPECT_TRUE(logged(LogLevel::Error, "Failed to decrypt the target token for log with Id 2."));
  EXPECT_TRUE(logged(LogLevel::Error, "Deserialization failed for log with Id 3"));
  // Row 4 survives because only rows of group g were read.
  EXPECT_EQ(cli("SELECT id FROM logs ORDER BY id"), "1\n2\n4") << "only the read group's bad row goes";
}

class LogDBStorageEvictionTest : public LogDBStorageTest {
 protected:
  // A 65,536-byte limit, so a few dozen 1,500-byte padded logs fill the file.
  static constexpr std::int64_t kLimit = 16 * 4096;
  static constexpr std::size_t kPadding = 1500;

  std::shared_ptr<LogDBStorage> smallStore() {
    auto store = LogDBStorage::create();
    bool limited = false;
    store->setMaxStorageSize(kLimit, [&](bool success) { limited = success; });
    EXPECT_TRUE(limited);
    return store;
  }
  // True once the store has logged deleting a row to make room for a new one.
  bool evicted() const { return loggedContaining(LogLevel::Debug, "to store a new log."); }

  // Saves padded logs of one priority until saving one evicts another.
  void fillUntilEviction(LogDBStorage& store, Flags flags, const std::string& prefix) {
    // The cap of 1,000 turns a file that never fills into a failure instead of an endless loop.
    for (int i = 0; i < 1000 && !evicted(); ++i) {
      ASSERT_TRUE(store.saveLog(logNamed(prefix + std::to_string(i), kPadding), "g", flags));
    }
    ASSERT_TRUE(evicted()) << "the file never filled up";
  }
  static std::string idsOfPriority(int priority) {
    return cli("SELECT group_concat(id) FROM (SELECT id FROM logs WHERE priority = " + std::to_string(priority) +
               " ORDER BY id)");
  }
};

TEST_F(LogDBStorageEvictionTest, ACriticalLogEvictsTheOldestNormalLogsFirst) {
  const auto store = smallStore();
  ASSERT_TRUE(store->saveLog(logNamed("critical", kPadding), "g", kCritical));
  fillUntilEviction(*store, kNormal, "n");
  // Id 1 is the critical log, so id 2 is the oldest normal log and goes first.
  EXPECT_TRUE(logged(LogLevel::Debug, "Deleted a log with id 2 to store a new log.")) << "the oldest normal log";
  EXPECT_EQ(idsOfPriority(2), "1");
  const std::string before = idsOfPriority(1);
  // The list is in id order, so its first entry is the oldest normal log still stored.
  const std::string oldest = before.substr(0, before.find(','));
  clearLogged();

  // Twice the padding may need more than one eviction. Only normal logs are lower in priority, so
  // the earlier critical log stays.
  ASSERT_TRUE(store->saveLog(logNamed("critical2", 2 * kPadding), "g", kCritical));
  EXPECT_TRUE(logged(LogLevel::Debug, "Deleted a log with id " + oldest + " to store a new log."));
  EXPECT_TRUE(loggedContaining(LogLevel::Debug, "Log storage was over capacity, "));
  EXPECT_EQ(cli("SELECT COUNT(*) FROM logs WHERE priority = 2"), "2") << "the older critical log was kept";
  // The evicted rows are exactly the oldest normal ones.
  const std::string after = idsOfPriority(1);
  ASSERT_LT(after.size(), before.size());
  // The remaining normal ids must be a tail of the earlier list. For example, "2,3,4,5" becoming
  // "4,5" means the two oldest were evicted.
  EXPECT_EQ(before.substr(before.size() - after.size()), after);
}

TEST_F(LogDBStorageEvictionTest, ANormalLogInAFileOfCriticalLogsIsRefused) {
  const auto store = smallStore();
  fillUntilEviction(*store, kCritical, "c");
  const std::string rows = cli("SELECT group_concat(id) FROM logs");
  clearLogged();

  // Every row has priority 2, and a priority-1 log may evict only rows of equal or lower priority,
  // so nothing is evicted and the log is refused.
  EXPECT_FALSE(store->saveLog(logNamed("normal", kPadding), "g", kNormal));
  EXPECT_TRUE(logged(LogLevel::Error,
                     "Storage is full and no logs with equal or lower priority exist; discarding the log."));
  EXPECT_EQ(cli("SELECT group_concat(id) FROM logs"), rows);
}

TEST_F(LogDBStorageEvictionTest, ALogLargerThanTheLimitIsRefusedAndNothingIsEvicted) {
  const auto store = smallStore();
  saveMany(*store, "g", "n", 3);
  // Padding alone equal to the whole limit cannot fit, so the log is refused before any row is
  // evicted, even though it is critical.
  EXPECT_FALSE(store->saveLog(logNamed("huge", kLimit), "g", kCritical));
  EXPECT_TRUE(loggedContaining(LogLevel::Error, "Log is too large ("));
  EXPECT_FALSE(evicted());
  EXPECT_EQ(store->countLogs(), 3u);
}

TEST_F(LogDBStorageTest, GroupsWithACommonPrefixKeepTheirOwnBatches) {
  struct Case {
    const char* deleted;
    const char* inFlight;
  };
  const auto store = LogDBStorage::create();
  // In each pair the in-flight group's name begins with the deleted group's name. One store is
  // shared and each case ends with an empty table, so cases do not affect each other.
  for (const Case& c : {Case{"Analytics", "Analytics_critical"}, Case{"Analytics", "Analytics/one"},
                        Case{"Pulse", "Pulse/one"}, Case{"Crashes", "CrashesBuffer"}}) {
    SCOPED_TRACE(c.inFlight);
    saveMany(*store, c.deleted, "d", 2);
    saveMany(*store, c.inFlight, "f", 2);
    const Batch batch = load(*store, c.inFlight, 10);
    ASSERT_EQ(batch.names.size(), 2u);

    EXPECT_EQ(names(store->deleteLogsWithGroupId(c.deleted)), (std::vector<std::string>{"d0", "d1"}));
    // The in-flight group's batch must still be remembered after the shorter-named group is
    // deleted.
    EXPECT_TRUE(load(*store, c.inFlight, 10).names.empty()) << "the other group's batch is still in flight";
    store->deleteLogsWithBatchId(*batch.batchId, c.inFlight);
    EXPECT_EQ(store->countLogs(), 0u);
    EXPECT_EQ(store->batchCountForTesting(), 0u);
  }
}

TEST_F(LogDBStorageTest, DeletingAGroupReturnsItsLogsAndDropsOnlyItsBatches) {
  const auto store = LogDBStorage::create();
  // A group id with quotes and SQL text. Surviving rows and the exact log message show it was
  // taken only as a value.
  const std::string quoted = "it's \"quoted\"); DROP TABLE logs; --";
  saveMany(*store, quoted, "q", 3);
  saveMany(*store, "other", "o", 1);
  // A limit of 1 puts one batch in flight for each group, and deleting the quoted group drops only
  // its own.
  const Batch quotedBatch = load(*store, quoted, 1);
  const Batch otherBatch = load(*store, "other", 1);
  ASSERT_EQ(store->batchCountForTesting(), 2u);

  EXPECT_EQ(names(store->deleteLogsWithGroupId(quoted)), (std::vector<std::string>{"q0", "q1", "q2"}));
  EXPECT_EQ(store->batchCountForTesting(), 1u);
  EXPECT_EQ(cli("SELECT groupId FROM logs"), "other");
  EXPECT_TRUE(loggedContaining(LogLevel::Verbose, "Deletion of log(s) by groupId with value(s) '" + quoted +
                                                      "' succeeded."));
  store->deleteLogsWithBatchId(*otherBatch.batchId, "other");
  EXPECT_EQ(store->countLogs(), 0u);
}

TEST_F(LogDBStorageTest, RowIdsBeyond32BitsAreDeletedExactly) {
  const auto store = LogDBStorage::create();
  saveMany(*store, "g", "a", 1);
  // Pushes the AUTOINCREMENT counter past 2^31, so the next two ids are 2147483659 and 2147483660.
  ASSERT_EQ(cli("UPDATE sqlite_sequence SET seq = 2147483658 WHERE name = 'logs'; SELECT seq FROM sqlite_sequence"),
            "2147483658");
  saveMany(*store, "g", "b", 2);
  EXPECT_EQ(cli("SELECT group_concat(id) FROM logs"), "1,2147483659,2147483660");

  // The first batch holds ids 1 and 2147483659. Deleting it must remove exactly those ids, leaving
  // 2147483660.
  const Batch batch = load(*store, "g", 2);
  EXPECT_EQ(batch.names, (std::vector<std::string>{"a0", "b0"}));
  EXPECT_EQ(load(*store, "g", 2).names, std::vector<std::string>{"b1"});
  store->deleteLogsWithBatchId(*batch.batchId, "g");
  EXPECT_EQ(cli("SELECT id FROM logs"), "2147483660");
}

TEST_F(LogDBStorageTest, SetMaxStorageSizeAnswersOnceWhenTheFileCannotBeOpened) {
  const auto folder = Utility::pulseDirectoryURL();
  // A regular file where the data folder belongs means the store cannot create Logs.sqlite.
  std::filesystem::remove_all(folder);
  std::ofstream(folder) << "a file where the data folder belongs";

  const auto store = LogDBStorage::create();
  int calls = 0;
  bool outcome = true;
  // The completion is expected exactly once, with false, and every later operation fails or comes
  // back empty.
  store->setMaxStorageSize(40960, [&](bool success) {
    ++calls;
    outcome = success;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(outcome);
  EXPECT_FALSE(store->saveLog(logNamed("x"), "g", kNormal));
  EXPECT_EQ(store->countLogs(), 0u);
  EXPECT_TRUE(load(*store, "g", 10).names.empty());
}

// A forked child saves logs in a burst and reports every save the store answered as done; it is
// killed (SIGKILL) after a random number of reports, at whatever point of a save or checkpoint it
// has reached. The next launch finds a consistent file holding every reported log, and at most
// the one save the child was inside when it died besides. Four rounds on the same file.
TEST_F(LogDBStorageTest, AKilledWriterLosesNoSavedLogAndLeavesAConsistentFile) {
  // The seed is printed with each failure so a run can be repeated.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::set<int> reported;
  int first = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      const auto store = LogDBStorage::create();
      // Room for the whole burst: no reported log may be evicted.
      bool limited = false;
      store->setMaxStorageSize(std::int64_t{256} << 20, [&](bool success) { limited = success; });
      if (!limited) ::_exit(2);
      // Indexes carry on from earlier rounds so session ids never repeat. Padding of i % 7 × 300
      // bytes varies the row size, and every third log is critical.
      for (int i = first; i < first + 1'000'000; ++i) {
        if (!store->saveLog(logNamed("k" + std::to_string(i), static_cast<std::size_t>(i % 7) * 300), "g",
                            i % 3 == 0 ? kCritical : kNormal)) {
          ::_exit(3);
        }
        // A report is written only after saveLog returned true, so every reported log counts as
        // saved.
        if (::write(fds[1], &i, sizeof i) != static_cast<ssize_t>(sizeof i)) ::_exit(4);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    // The child is killed after 1 to 2,500 reports.
    const int killAfter = std::uniform_int_distribution<int>(1, 2500)(random);
    int reports = 0;
    bool killed = false;
    for (;;) {
      pollfd readable{fds[0], POLLIN, 0};
      // The poll timeout keeps a stalled child from hanging the test.
      const auto guard = std::chrono::duration_cast<std::chrono::milliseconds>(platform::testing::kRealTimeLimit);
      if (::poll(&readable, 1, static_cast<int>(guard.count())) != 1) {
        ADD_FAILURE() << "the child stopped reporting";
        ::kill(child, SIGKILL);
        break;
      }
      int index = 0;
      const ssize_t n = ::read(fds[0], &index, sizeof index);
      // Reads go on after the kill, so reports the child wrote before dying are still collected;
      // read returns 0 once the pipe is drained and closed.
      if (n <= 0) break;  // the child is gone and every report is read
      ASSERT_EQ(n, static_cast<ssize_t>(sizeof index));
      reported.insert(index);
      if (++reports == killAfter && !killed) {
        ::kill(child, SIGKILL);
        killed = true;
      }
    }
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Only death by SIGKILL counts. An exit code of 2, 3, 4 or 0 means set-up, a save or a write
    // failed, or the burst finished before the kill.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    const auto relaunched = LogDBStorage::create();
    // SQLite's integrity check must answer a single "ok" on the file left behind.
    EXPECT_EQ(relaunched->executeSelectionQuery("PRAGMA integrity_check"), (Rows{{std::string("ok")}}));
    std::set<int> stored;
    // Session ids are "k" plus the index, so "k123" gives 123.
    for (const auto& log : relaunched->logsFromDBWithGroupId("g")) stored.insert(std::stoi(log->sid->substr(1)));
    std::vector<int> lost;
    std::set_difference(reported.begin(), reported.end(), stored.begin(), stored.end(), std::back_inserter(lost));
    EXPECT_TRUE(lost.empty()) << lost.size() << " reported logs lost, the first " << lost.front();
    std::vector<int> unreported;
    std::set_difference(stored.begin(), stored.end(), reported.begin(), reported.end(), std::back_inserter(unreported));
    EXPECT_LE(unreported.size(), 1u);
    // The only allowed extra is the save after the last report, the one the child was inside when
    // it was killed.
    if (!unreported.empty()) EXPECT_EQ(unreported.front(), *reported.rbegin() + 1);
    // The next round counts that one as known and starts past it.
    reported.insert(unreported.begin(), unreported.end());
    // The next round starts two past the highest known index, so its names never repeat one
    // already seen.
    first = *reported.rbegin() + 2;
  }  // the relaunched store closes before the next child opens the file
}

// countLogs runs on the test thread while another thread saves. The count must never drop and must
// end at all 60 saves.
TEST_F(LogDBStorageTest, ConcurrentCountsWhileSavingLoseNoSave) {
  const auto store = LogDBStorage::create();
  constexpr int kSaves = 60;
  std::atomic<bool> done{false};
  std::atomic<int> failedSaves{0};
  std::thread saver([&] {
    for (int i = 0; i < kSaves; ++i) {
      if (!store->saveLog(logNamed("s" + std::to_string(i)), "g", kNormal)) ++failedSaves;
    }
    done = true;
  });
  std::uint64_t last = 0;
  bool decreasing = false;
  while (!done) {
    const std::uint64_t count = store->countLogs();
    if (count < last) decreasing = true;
    last = count;
  }
  saver.join();
  EXPECT_EQ(failedSaves, 0);
  EXPECT_FALSE(decreasing);
  EXPECT_EQ(store->countLogs(), static_cast<std::uint64_t>(kSaves));
}

}  // namespace
}  // namespace tlm
