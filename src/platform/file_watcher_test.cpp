#include "platform/file_watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_manager.h"
#include "platform/testing/platform_fixture.h"
#include "platform/testing/wait.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Kind = FileWatcher::EventKind;
using testing::waitUntil;

void writeFile(const fs::path& path, const std::string& text = "x") {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// What a watcher reported, one batch after another. Its executor runs the handler at once, on
// the thread whose clock advance flushed the batch.
class Reports {
 public:
  std::shared_ptr<FileWatcher> watcher(bool unread = false) {
    auto executor = [](std::function<void()> work) { work(); };
    auto handler = [this](const std::vector<FileWatcher::Event>& batch) {
      std::lock_guard lock(mutex_);
      batches_.push_back(batch);
    };
    return unread ? FileWatcher::createUnreadForTesting(executor, handler) : FileWatcher::create(executor, handler);
  }
  std::vector<std::vector<FileWatcher::Event>> batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  // Every event reported so far, sorted by path.
  std::vector<FileWatcher::Event> events() const {
    std::vector<FileWatcher::Event> all;
    for (const auto& batch : batches()) all.insert(all.end(), batch.begin(), batch.end());
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return all;
  }
  bool saw(const FileWatcher::Event& event) const {
    const auto all = events();
    return std::find(all.begin(), all.end(), event) != all.end();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    batches_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<FileWatcher::Event>> batches_;
};

// The inotify instances this process holds open.
std::size_t inotifyInstances() {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    if (fs::read_symlink(entry.path(), unreadable) == "anon_inode:inotify") ++count;
  }
  return count;
}

class FileWatcherTest : public testing::PlatformFixture {
 protected:
  // Lets the clock flush every batch until `done` holds (a hang guard in real time).
  bool deliverUntil(const std::function<bool()>& done) {
    return waitUntil([&] {
      clock().advance(FileWatcher::kCoalescingDelay);
      return done();
    });
  }
};

// The kernel queues a rename's two halves one after the other, and a read of the queue may end
// between them; another read, or the flush, finds the second half. However the events split
// across reads, a rename is one move, a file moved out of sight is removed, and the batch says
// what is there at its end.
TEST_F(FileWatcherTest, EventsSplitAcrossReadsAreReportedAsTheyHappenedConcurrent) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> act;
    // Events handed to the watcher in each read before its flush; the flush reads the rest.
    std::vector<std::size_t> reads;
    std::vector<FileWatcher::Event> reported;  // paths relative to the row's folder
  };
  const auto renamed = [](const char* from, const char* to) {
    return [from, to](const fs::path& root) { fs::rename(root / from, root / to); };
  };
  const std::vector<Case> cases = {
      {"renamed, both halves in one read", renamed("A/Doc", "A/Renamed"), {2}, {{Kind::moved, "A/Doc", "A/Renamed"}}},
      {"renamed, the halves in two reads", renamed("A/Doc", "A/Renamed"), {1, 1}, {{Kind::moved, "A/Doc", "A/Renamed"}}},
      {"renamed, the second half read by the flush", renamed("A/Doc", "A/Renamed"), {1},
       {{Kind::moved, "A/Doc", "A/Renamed"}}},
      {"moved into another watched folder, the second half read by the flush", renamed("A/Doc", "B/Doc"), {1},
       {{Kind::moved, "A/Doc", "B/Doc"}}},
      {"moved out of sight", renamed("A/Doc", "C/Doc"), {1}, {{Kind::removed, "A/Doc", {}}}},
      {"moved in from out of sight", renamed("C/Unwatched", "A/In"), {1}, {{Kind::changed, "A/In", {}}}},
      {"swapped, each half split across reads",
       [](const fs::path& root) {
         writeFile(root / "A/.Doc.new");
         ASSERT_TRUE(FileManager::defaultManager().exchangeItems(root / "A/.Doc.new", root / "A/Doc"));
       },
       {3, 2},
       {{Kind::changed, "A/.Doc.new", {}},
        {Kind::moved, "A/.Doc.new", "A/Doc"},
        {Kind::moved, "A/Doc", "A/.Doc.new"}}},
      {"written, deleted and written again",
       [](const fs::path& root) {
         writeFile(root / "A/Doc", "1");
         fs::remove(root / "A/Doc");
         writeFile(root / "A/Doc", "2");
       },
       {},
       {{Kind::changed, "A/Doc", {}}, {Kind::removed, "A/Doc", {}}, {Kind::changed, "A/Doc", {}}}},
      {"written twice",
       [](const fs::path& root) {
         writeFile(root / "A/Doc", "1");
         writeFile(root / "A/Doc", "2");
       },
       {1},
       {{Kind::changed, "A/Doc", {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = dataRoot() / c.name;
    for (const char* folder : {"A", "B", "C"}) fs::create_directories(root / folder);
    writeFile(root / "A/Doc");
    writeFile(root / "C/Unwatched");
    Reports reports;
    auto watcher = reports.watcher(/*unread=*/true);
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(watcher->watch(root / "A"));
    ASSERT_TRUE(watcher->watch(root / "B"));
    c.act(root);
    if (c.reads.empty()) {
      watcher->handOverForTesting(SIZE_MAX);
    } else {
      for (std::size_t count : c.reads) EXPECT_EQ(watcher->handOverForTesting(count), count);
    }
    EXPECT_GT(watcher->pendingEventCount(), 0u);
    clock().advance(FileWatcher::kCoalescingDelay);
    std::vector<FileWatcher::Event> reported;
    for (FileWatcher::Event event : c.reported) {
      event.path = root / event.path;
      if (!event.destination.empty()) event.destination = root / event.destination;
      reported.push_back(event);
    }
    EXPECT_EQ(reports.batches(), std::vector<std::vector<FileWatcher::Event>>{reported});
    EXPECT_EQ(watcher->pendingEventCount(), 0u);
  }
}

// The inotify instances a user may open are few, and every process of the user takes from them:
// the watchers of one process share one, and each still hears only of the folders it watches,
// also where two watch the same folder.
TEST_F(FileWatcherTest, WatchersOfOneProcessShareOneInotifyInstanceConcurrent) {
  const fs::path x = dataRoot() / "X", y = dataRoot() / "Y", shared = dataRoot() / "Shared";
  for (const auto& folder : {x, y, shared}) fs::create_directories(folder);
  Reports ofA, ofB;
  auto a = ofA.watcher();
  auto b = ofB.watcher();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(inotifyInstances(), 1u);
  ASSERT_TRUE(a->watch(x) && a->watch(shared));
  ASSERT_TRUE(b->watch(y) && b->watch(shared));
  const auto changed = [](const fs::path& path) { return FileWatcher::Event{Kind::changed, path, {}}; };

  writeFile(x / "a");
  writeFile(y / "b");
  writeFile(shared / "c");
  ASSERT_TRUE(deliverUntil([&] { return ofA.events().size() >= 2 && ofB.events().size() >= 2; }));
  EXPECT_EQ(ofA.events(), (std::vector<FileWatcher::Event>{changed(shared / "c"), changed(x / "a")}));
  EXPECT_EQ(ofB.events(), (std::vector<FileWatcher::Event>{changed(shared / "c"), changed(y / "b")}));

  // One watcher's unwatch leaves the other's watch of the same folder. The kernel reports in
  // order: once A hears of x/e it would have heard of shared/d.
  ofA.clear();
  ofB.clear();
  a->unwatch(shared);
  writeFile(shared / "d");
  writeFile(x / "e");
  ASSERT_TRUE(deliverUntil([&] { return ofA.saw(changed(x / "e")) && ofB.saw(changed(shared / "d")); }));
  EXPECT_EQ(ofA.events(), std::vector<FileWatcher::Event>{changed(x / "e")});
  EXPECT_EQ(ofB.events(), std::vector<FileWatcher::Event>{changed(shared / "d")});

  // A folder moved away is let go by every watcher of it; one there again is watched anew.
  ofA.clear();
  ofB.clear();
  ASSERT_TRUE(a->watch(shared));
  fs::rename(shared, dataRoot() / "Away");
  const FileWatcher::Event gone{Kind::removed, shared, {}};
  ASSERT_TRUE(deliverUntil([&] { return ofA.saw(gone) && ofB.saw(gone); }));
  EXPECT_EQ(a->watchedFolders(), std::vector<fs::path>{x});
  EXPECT_EQ(b->watchedFolders(), std::vector<fs::path>{y});
  b->unwatch(shared);  // does nothing
  fs::create_directories(shared);
  ASSERT_TRUE(a->watch(shared));
  writeFile(shared / "f");
  ASSERT_TRUE(deliverUntil([&] { return ofA.saw(changed(shared / "f")); }));
  EXPECT_EQ(inotifyInstances(), 1u);
}

}  // namespace
}  // namespace platform
