#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/cloud_account.h"
#include "platform/metadata_query.h"
#include "platform/operation_queue.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 100;  // 2,000 documents in all

// A data root whose cloud folder holds kFolders x kFilesPerFolder documents, removed at the end.
class Tree {
 public:
  Tree() {
    std::string folder = (fs::temp_directory_path() / "velto-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return;
    root_ = folder;
    ::setenv("VELTO_HOME", root_.c_str(), 1);
    platform::cloud::Account::setForTesting(nullptr);
    if (!platform::cloud::Account::shared().signIn("bench").ok()) return;
    documents_ = *platform::cloud::Account::shared().containerURL() / platform::cloud::kDocumentsFolderName;
    for (int f = 0; f < kFolders; ++f) {
      const fs::path sub = documents_ / ("Folder " + std::to_string(f));
      fs::create_directories(sub);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        std::ofstream(sub / ("Drawing " + std::to_string(i) + (i % 2 ? ".vli" : ".vla"))) << "pixels";
      }
    }
  }
  ~Tree() {
    platform::cloud::Account::setForTesting(nullptr);
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  bool ok() const { return !documents_.empty(); }
  const fs::path& documents() const { return documents_; }

 private:
  fs::path root_;
  fs::path documents_;
};

// The peer: a bare recursive walk that stats every file (size and date), as a rescan must.
void BM_RecursiveWalkWithStat(benchmark::State& state) {
  Tree tree;
  if (!tree.ok()) {
    state.SkipWithError("cannot build the tree");
    return;
  }
  for (auto _ : state) {
    std::uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(tree.documents())) {
      if (!entry.is_regular_file()) continue;
      total += entry.file_size();
      benchmark::DoNotOptimize(entry.last_write_time());
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_RecursiveWalkWithStat)->Unit(benchmark::kMillisecond);

// A query rescan of the same tree with nothing changed (the scan, the diff against the kept
// items, and the hop through the query's serial queue).
void BM_MetadataQueryRescanNoChange(benchmark::State& state) {
  Tree tree;
  if (!tree.ok()) {
    state.SkipWithError("cannot build the tree");
    return;
  }
  auto queue = platform::OperationQueue::create({"bench", 1});
  auto query = platform::cloud::MetadataQuery::create();
  query->setPredicate({"vli", "vla"});
  query->setOperationQueue(queue);
  query->start();
  queue->waitUntilAllOperationsAreFinished();
  if (query->results().size() != kFolders * kFilesPerFolder) {
    state.SkipWithError("the query did not find every document");
    return;
  }
  for (auto _ : state) {
    query->rescanNow();
    queue->waitUntilAllOperationsAreFinished();
  }
  query->stop();
}
BENCHMARK(BM_MetadataQueryRescanNoChange)->Unit(benchmark::kMillisecond);

}  // namespace
