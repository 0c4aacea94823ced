// The log store's saves, with and without eviction, and the load of a 50-log batch. The peer of
// the saves is BM_RawSqliteInsertWal: the same rows through one open connection and one reused
// statement, each insert its own transaction, with the store's file settings (write-ahead log,
// synchronous=NORMAL, full auto-vacuum). Argument "tmpfs" 0 puts the file on the data root's
// disk, 1 on /dev/shm.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base64.h"
#include "platform/user_defaults.h"
#include "pulse/model/abstract_log.h"
#include "pulse/model/model_test_support.h"
#include "pulse/storage/log_db_storage.h"
#include "pulse/storage/storage_benchmark_support.h"
#include "pulse/util/logger.h"
#include "pulse/util/pulse_user_defaults.h"

namespace tlm {
namespace {

constexpr std::size_t kEventPadding = 520;  // about 1 KB of archive with the fields below
constexpr std::int64_t kEvictionLimitBytes = 1 << 20;
constexpr std::int64_t kLargeLimitBytes = std::int64_t{1} << 30;
constexpr std::uint64_t kBatchSize = 50;
constexpr std::size_t kRateWindow = 1000;

std::shared_ptr<AbstractLog> typicalEvent(int n) {
  auto log = std::make_shared<LogWithProperties>();
  log->type = "event";
  log->timestamp = platform::WallTime(std::chrono::microseconds(1'700'000'000'000'000 + n));
  log->sid = "6f1d6c1e-0a3b-4d51-9d43-0f6f2b6a9c11";
  log->device = testing::requiredDevice();
  log->properties = Properties{{"tool", "pencil"}, {"detail", std::string(kEventPadding, 'd')}};
  return log;
}

// Settings in memory and a quiet logger for the life of one benchmark.
struct BenchmarkSetUp {
  explicit BenchmarkSetUp(bool tmpfs) : root(tmpfs) {
    Logger::resetToStartValues();
    platform::UserDefaults::setForTesting(platform::UserDefaults::createInMemory());
    PulseUserDefaults::resetSharedInstance();
    DBStorage::resetForTesting();
    registerModelClasses();
  }
  ~BenchmarkSetUp() {
    PulseUserDefaults::resetSharedInstance();
    platform::UserDefaults::resetForTesting();
  }
  bench::ScratchRoot root;
};

std::shared_ptr<LogDBStorage> storeWithLimit(std::int64_t limit) {
  auto store = LogDBStorage::create();
  bool limited = false;
  store->setMaxStorageSize(limit, [&](bool success) { limited = success; });
  return limited ? store : nullptr;
}

void BM_LogStoreSave(benchmark::State& state) {
  BenchmarkSetUp setUp(state.range(0) == 1);
  if (!setUp.root.ok()) return state.SkipWithError("no scratch folder");
  const auto store = storeWithLimit(kLargeLimitBytes);
  if (!store) return state.SkipWithError("size limit not set");
  const auto log = typicalEvent(0);
  std::vector<double> latencies;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!store->saveLog(log, "Analytics", 1)) return state.SkipWithError("save failed");
    latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
  state.counters["archive_bytes"] = static_cast<double>(Utility::archiveKeyedData(log)->size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogStoreSave)->Arg(0)->Arg(1)->ArgName("tmpfs")->UseRealTime();

// A logs table of the store's own columns in a new file with `pragmas` set after it is made, and
// the insert statement of a row; false (and the state skipped) when any step fails.
bool openLogsTable(benchmark::State& state, const std::filesystem::path& file, const std::string& pragmas,
                   sqlite3*& db, sqlite3_stmt*& insert) {
  db = nullptr;
  insert = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    state.SkipWithError("open failed");
    return false;
  }
  const std::string create = "PRAGMA auto_vacuum = FULL; CREATE TABLE \"logs\" (" +
                             DBStorage::columnsQueryFromColumnsSchema(LogDBStorage::logsSchema().front().columns) +
                             "); VACUUM;" + pragmas;
  if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "INSERT INTO \"logs\" (\"groupId\", \"log\", \"priority\") VALUES (?, ?, ?)", -1, &insert,
                         nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    state.SkipWithError("set-up failed");
    return false;
  }
  return true;
}

// The saves' peer: what SQLite itself takes for one committed row of the same size on the same
// file settings, without the store's archiving, encoding and bookkeeping.
void BM_RawSqliteInsertWal(benchmark::State& state) {
  bench::ScratchRoot root(state.range(0) == 1);
  if (!root.ok()) return state.SkipWithError("no scratch folder");
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  if (!openLogsTable(state, root.folder() / "Wal.sqlite", " PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", db,
                     insert)) {
    return;
  }
  const std::string text = platform::base64Encode(*Utility::archiveKeyedData(typicalEvent(0)));
  for (auto _ : state) {
    if (!bench::insertLogRow(insert, text)) {
      state.SkipWithError("insert failed");
      break;
    }
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.counters["row_bytes"] = static_cast<double>(text.size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawSqliteInsertWal)->Arg(0)->Arg(1)->ArgName("tmpfs")->UseRealTime();

// For information: the same rows in one transaction on one connection.
void BM_RawSqliteBulkInsert(benchmark::State& state) {
  bench::ScratchRoot root(state.range(0) == 1);
  if (!root.ok()) return state.SkipWithError("no scratch folder");
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  if (!openLogsTable(state, root.folder() / "Bulk.sqlite", "", db, insert)) return;
  const std::string text = platform::base64Encode(*Utility::archiveKeyedData(typicalEvent(0)));
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (auto _ : state) {
    if (!bench::insertLogRow(insert, text)) {
      state.SkipWithError("insert failed");
      break;
    }
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawSqliteBulkInsert)->Arg(0)->Arg(1)->ArgName("tmpfs")->UseRealTime();

// Saves into a full 1 MiB file on tmpfs; "last_window_per_s" is the rate over the last 1,000
// saves, after 1k, 10k and 100k saves in all.
void BM_LogStoreSaveWithEviction(benchmark::State& state) {
  BenchmarkSetUp setUp(true);
  if (!setUp.root.ok()) return state.SkipWithError("no scratch folder");
  const auto store = storeWithLimit(kEvictionLimitBytes);
  if (!store) return state.SkipWithError("size limit not set");
  const auto log = typicalEvent(0);
  const auto total = static_cast<std::size_t>(state.range(0));
  const std::size_t window = std::min(total, kRateWindow);
  double windowSeconds = 0;
  for (auto _ : state) {
    auto windowStart = std::chrono::steady_clock::now();
    for (std::size_t done = 0; done < total; ++done) {
      if (done + window == total) windowStart = std::chrono::steady_clock::now();
      if (!store->saveLog(log, "Analytics", 1)) return state.SkipWithError("save failed");
    }
    windowSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - windowStart).count();
  }
  state.counters["last_window_per_s"] = static_cast<double>(window) / windowSeconds;
  state.counters["rows"] = static_cast<double>(store->countLogs());
  state.SetItemsProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_LogStoreSaveWithEviction)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->ArgName("saves")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Loads and unarchives a 50-log batch. A fresh store object each time (outside the timing)
// forgets the previous batch, as a relaunch does.
void BM_LogStoreLoadBatch(benchmark::State& state) {
  BenchmarkSetUp setUp(state.range(0) == 1);
  if (!setUp.root.ok()) return state.SkipWithError("no scratch folder");
  auto store = storeWithLimit(kLargeLimitBytes);
  if (!store) return state.SkipWithError("size limit not set");
  for (int i = 0; i < static_cast<int>(kBatchSize); ++i) store->saveLog(typicalEvent(i), "Analytics", 1);
  for (auto _ : state) {
    std::size_t loaded = 0;
    store->loadLogsWithGroupId("Analytics", kBatchSize, {},
                               [&](const Storage::Logs& logs, const auto&) { loaded = logs.size(); });
    if (loaded != kBatchSize) return state.SkipWithError("short batch");
    state.PauseTiming();
    store = LogDBStorage::create();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LogStoreLoadBatch)->Arg(0)->Arg(1)->ArgName("tmpfs")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tlm
