// Logs stored per second through the storage base (one operation each on its kept connection and
// statement: write-ahead log, synchronous=NORMAL) and, for information, raw SQLite inserts of the
// same rows on one open connection with one reused statement, each in its own autocommit
// transaction, with SQLite's default rollback journal and full syncs (the peer with the storage's
// own settings is BM_RawSqliteInsertWal, log_db_storage_benchmark.cpp). Argument 0 puts the file
// on the data root's disk, 1 on tmpfs (/dev/shm). And the cost of encrypting a 40-character token.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "platform/base64.h"
#include "platform/container.h"
#include "platform/data_root.h"
#include "platform/user_defaults.h"
#include "pulse/storage/db_storage.h"
#include "pulse/storage/encrypter.h"
#include "pulse/util/logger.h"
#include "pulse/util/pulse_user_defaults.h"
#include "pulse/storage/storage_benchmark_support.h"
#include "pulse/util/utility.h"

namespace tlm {
namespace {

constexpr std::size_t kArchiveBytes = 768;  // 1,024 characters of base64
constexpr std::int64_t kBenchmarkLimitBytes = std::int64_t{1} << 30;
constexpr const char* kInsert = "INSERT INTO \"logs\" (\"groupId\", \"log\", \"priority\") VALUES (?, ?, ?)";

Schema logsSchema() {
  return {{"logs",
           {{"id", {"INTEGER", "PRIMARY KEY", "AUTOINCREMENT"}},
            {"groupId", {"TEXT", "NOT NULL"}},
            {"log", {"TEXT", "NOT NULL"}},
            {"targetToken", {"TEXT"}},
            {"targetKey", {"TEXT"}},
            {"priority", {"INTEGER"}}}}};
}

std::string archiveText() {
  std::mt19937 random(7);
  platform::Data bytes(kArchiveBytes);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return platform::base64Encode(bytes);
}

void BM_StorageBaseInsert(benchmark::State& state) {
  Logger::resetToStartValues();
  bench::ScratchRoot root(state.range(0) == 1);
  if (!root.ok()) return state.SkipWithError("no scratch folder");
  const auto storage = DBStorage::create<DBStorage>(logsSchema(), 1u, std::string("Bench.sqlite"));
  bool limited = false;
  storage->setMaxStorageSize(kBenchmarkLimitBytes, [&](bool success) { limited = success; });
  if (!limited) return state.SkipWithError("size limit not set");
  const std::string log = archiveText();
  for (auto _ : state) {
    StorageBindableArray values;
    values.addString(std::string("Analytics"));
    values.addString(log);
    values.addNumber(1);
    if (storage->executeNonSelectionQuery(kInsert, &values) != 0) return state.SkipWithError("insert failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StorageBaseInsert)->Arg(0)->Arg(1)->ArgName("tmpfs")->UseRealTime();

void BM_RawSqliteInsert(benchmark::State& state) {
  bench::ScratchRoot root(state.range(0) == 1);
  if (!root.ok()) return state.SkipWithError("no scratch folder");
  const auto path = root.folder() / "Raw.sqlite";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return state.SkipWithError("open failed");
  }
  const std::string create = "PRAGMA auto_vacuum = FULL; CREATE TABLE \"logs\" (" +
                             DBStorage::columnsQueryFromColumnsSchema(logsSchema().front().columns) + "); VACUUM;";
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return state.SkipWithError("set-up failed");
  }
  const std::string log = archiveText();
  for (auto _ : state) {
    if (!bench::insertLogRow(insert, log)) {
      state.SkipWithError("insert failed");
      break;
    }
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawSqliteInsert)->Arg(0)->Arg(1)->ArgName("tmpfs")->UseRealTime();

// Argument 1: the key was made by an earlier launch, so every call reads it from the key store
// (the encrypter caches only keys it made); 0: made in this process and cached.
void BM_EncryptToken(benchmark::State& state) {
  Logger::resetToStartValues();
  bench::ScratchRoot root(false);
  if (!root.ok()) return state.SkipWithError("no scratch folder");
  // Settings in memory: the key-name record must not land in the real defaults file.
  platform::UserDefaults::setForTesting(platform::UserDefaults::createInMemory());
  PulseUserDefaults::resetSharedInstance();
  Encrypter maker;
  if (!maker.encryptString("warm")) return state.SkipWithError("no key");
  std::optional<Encrypter> fresh;
  if (state.range(0) == 1) fresh.emplace();
  Encrypter& encrypter = fresh ? *fresh : maker;
  const std::string token = "0123456789abcdef0123456789abcdef-0123456";
  for (auto _ : state) benchmark::DoNotOptimize(encrypter.encryptString(token));
  PulseUserDefaults::resetSharedInstance();
  platform::UserDefaults::resetForTesting();
}
BENCHMARK(BM_EncryptToken)->Arg(0)->Arg(1)->ArgName("keyFromStore")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tlm
