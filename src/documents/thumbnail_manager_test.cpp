/*
 * Tests ThumbnailManager against real files written into the documents container. Each test asks
 * for thumbnails and then settles: it drains the manager's serial queue and runs the main run
 * loop, so results land in the shared cache and in the recording delegate. The fixture makes a
 * fresh cache, delegate and manager for every test, and TearDown settles before the manager goes.
 * The cases cover repeated misses, unreadable and damaged files, cost-limited eviction,
 * animations, a vanished delegate, independence from the document queue, stale loads overtaken by
 * an invalidation or a rename, and memory warnings.
 */
#include "documents/thumbnail_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "documents/document_manager.h"
#include "documents/document_model.h"
#include "documents/document_queue.h"
#include "platform/container.h"
#include "platform/file_manager.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/testing/platform_fixture.h"
#include "platform/testing/wait.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/serializer.h"
#include "tessellum/core/testing/fixtures.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

// The box the thumbnails are fitted into; the animation test expects a 40 x 10 document to come
// out at 220 x 55, so the long side fills the box and the aspect ratio is kept.
constexpr vl::Size kThumbnailBox{220, 220};

// Records every callback in order; offMain becomes true if any callback arrives off the main
// thread, which lets tests check the delegate's main-thread contract.
class ThumbnailRecordingDelegate final : public ThumbnailManagerDelegate {
 public:
  void thumbnailDidLoad(const fs::path& url) override {
    if (!platform::MainQueue::isMainThread()) offMain = true;
    calls.push_back(url);
  }
  void thumbnailFoundDamage(const fs::path& url) override {
    if (!platform::MainQueue::isMainThread()) offMain = true;
    damaged.push_back(url);
  }
  std::vector<fs::path> calls;
  std::vector<fs::path> damaged;
  bool offMain = false;
};

class ThumbnailManagerTest : public platform::testing::PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    cache_ = std::make_shared<ThumbnailCache>();
    delegate_ = std::make_shared<ThumbnailRecordingDelegate>();
    // The shared_ptr converts to the manager's weak_ptr, so resetting delegate_ later leaves the
    // manager holding an expired delegate.
    manager_ = std::make_unique<ThumbnailManager>(cache_, delegate_);
  }
  void TearDown() override {
    // Lets every queued load and its main-queue hand-off run before the manager is destroyed and
    // the platform fixture tears down.
    settle();
    manager_.reset();
    PlatformFixture::TearDown();
  }
  // Waits until the thumbnail queue is empty, then runs what it handed to the main queue.
  void settle() {
    // The order matters: loads post their results to main, so the queue must be empty before the
    // run loop runs, or a later post would be missed. The queue is null until the first miss, and
    // the check skips it then.
    if (auto queue = manager_ ? manager_->queue() : nullptr) queue->waitUntilAllOperationsAreFinished();
    runLoop().runUntilIdle();
  }
  fs::path write(const std::string& name, const platform::Data& bytes) {
    const fs::path path = platform::Container::documents() / name;
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(platform::FileManager::defaultManager().writeAtomically(path, bytes).ok());
    return path;
  }
  // An 8 x 8 image document of one colour.
  fs::path solidFile(const std::string& name, vl::Color color) {
    auto model = DocumentManager::makeDocumentModel(vl::Canvas::initWithSize({8, 8}, color));
    return write(name, *vl::NSerializer::archivedDataWithCanvasModel(*model));
  }
  // The default 30 x 20 size gives a canvas that is wider than it is tall.
  fs::path canvasFile(const std::string& name, vl::Size size = {30, 20}) {
    return write(name, *vl::NSerializer::archivedDataWithCanvasModel(*vl::testing::richCanvasModel(size)));
  }

  std::shared_ptr<ThumbnailCache> cache_;
  std::shared_ptr<ThumbnailRecordingDelegate> delegate_;
  std::unique_ptr<ThumbnailManager> manager_;
};

// Two misses queue two loads, because nothing records a pending load. Both reach the delegate, but
// they write the same key, so the cache ends with one entry.
TEST_F(ThumbnailManagerTest, TwoMissesLoadTwiceIntoOneEntryConcurrent) {
  const fs::path path = canvasFile("Tree.vli");
  EXPECT_EQ(manager_->queue(), nullptr);  // made on the first miss
  EXPECT_EQ(manager_->thumbnail(path, kThumbnailBox), nullptr);
  EXPECT_EQ(manager_->thumbnail(path, kThumbnailBox), nullptr);
  ASSERT_NE(manager_->queue(), nullptr);
  EXPECT_EQ(manager_->queue()->maxConcurrentOperationCount(), 1);
  EXPECT_EQ(manager_->queue()->name(), ThumbnailManager::kQueueName);
  manager_->queue()->waitUntilAllOperationsAreFinished();
  // The queue has finished, yet the cache is still empty: each load's write waits on the main
  // queue until the run loop runs.
  EXPECT_EQ(cache_->count(), 0u);  // written on main only
  runLoop().runUntilIdle();
  EXPECT_EQ(delegate_->calls, (std::vector<fs::path>{path, path}));
  EXPECT_FALSE(delegate_->offMain);
  ASSERT_EQ(cache_->count(), 1u);

  // The entry is the document's own thumbnail, and a hit queues nothing.
  auto bytes = platform::FileManager::defaultManager().readFile(path, 1 << 20);
  // Decodes the same file directly as an image, so the cached entry can be compared byte for byte
  // with what documentThumbnail makes.
  auto model = readDocumentModel(*bytes, "com.Velto.vlim", nullptr);
  auto expected = documentThumbnail(kThumbnailBox, *model);
  auto hit = manager_->thumbnail(path, kThumbnailBox);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->data(), expected->data());
  // A hit returns at once and adds no operation.
  EXPECT_EQ(manager_->queue()->operationCount(), 0u);
  settle();
  // Still two calls, because a cache hit tells the delegate nothing.
  EXPECT_EQ(delegate_->calls.size(), 2u);
}

// Foreign or mismatched bytes are document errors and take the damage path, which logs nothing. A
// missing file is a read failure instead, logged once per load, so two requests give two lines. No
// case caches anything or calls thumbnailDidLoad.
TEST_F(ThumbnailManagerTest, FailuresCacheNothingAndOnlyUnreadableFilesSpeak) {
  struct Case {
    const char* what;
    fs::path path;
    std::size_t lines;  // per two requests
  };
  const platform::Data png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const Case cases[] = {
      {"a foreign picture", write("Photo.png", png), 0},
      {"a native name over foreign bytes", write("Broken.vli", png), 0},
      {"an animation named as an image", write("Mixed.vli", *vl::NSerializer::archivedDataWithAnimationModel(
                                                                 *vl::testing::richAnimationModel({8, 8}))),
       0},
      {"a missing file", platform::Container::documents() / "Gone.vli", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::log::Capture capture;
    EXPECT_EQ(manager_->thumbnail(c.path, kThumbnailBox), nullptr);
    EXPECT_EQ(manager_->thumbnail(c.path, kThumbnailBox), nullptr);
    settle();
    const auto lines = capture.outTexts();
    ASSERT_EQ(lines.size(), c.lines);
    // rfind at position 0 returns 0 only when the line starts with the prefix.
    for (const auto& line : lines) EXPECT_EQ(line.rfind(ThumbnailManager::kLoadFailurePrefix, 0), 0u) << line;
    EXPECT_FALSE(cache_->object(c.path).has_value());
    EXPECT_TRUE(delegate_->calls.empty());
  }
}

// Bytes that are no document make the file damaged: said once, remembered without loading it
// again, forgotten when the file changes. A file that cannot be read at all is not damaged.
TEST_F(ThumbnailManagerTest, DamagedFilesAreSaidOnceAndLoadAgainOnlyAfterTheyChange) {
  const platform::Data document = *vl::NSerializer::archivedDataWithCanvasModel(*vl::testing::richCanvasModel({8, 8}));
  platform::Data random(4096);
  std::uint32_t seed = 7;
  // A fixed seed gives the same noise on every run; each byte is taken from the top of the updated
  // seed.
  for (auto& byte : random) byte = std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
  struct Case {
    const char* what;
    fs::path path;
    bool damaged;
  };
  const Case cases[] = {
      {"random bytes", write("Noise.vli", random), true},
      {"half a document", write("Half.vli", platform::Data(document.begin(), document.begin() + document.size() / 2)),
       true},
      {"an empty image", write("Empty.vli", {}), true},
      {"an empty animation", write("Empty.vla", {}), true},
      {"a missing file", platform::Container::documents() / "Gone.vli", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so the check below counts damage reports for this path alone.
    delegate_->damaged.clear();
    EXPECT_EQ(manager_->thumbnail(c.path, kThumbnailBox), nullptr);
    EXPECT_EQ(manager_->thumbnail(c.path, kThumbnailBox), nullptr);
    settle();
    EXPECT_EQ(manager_->isDamaged(c.path), c.damaged);
    // Both queued loads found damage, but only the first inserts into the damaged set; the second
    // sees insert(...).second false and stays silent.
    EXPECT_EQ(delegate_->damaged, c.damaged ? std::vector<fs::path>{c.path} : std::vector<fs::path>{});
    EXPECT_TRUE(delegate_->calls.empty());
    // Asked again: a damaged file is not read again.
    manager_->queue()->setSuspended(true);
    EXPECT_EQ(manager_->thumbnail(c.path, kThumbnailBox), nullptr);
    EXPECT_EQ(manager_->queue()->operationCount(), c.damaged ? 0u : 1u);
    manager_->queue()->setSuspended(false);
    // Resumed and settled so the missing file's extra load finishes within its own case.
    settle();
  }
  EXPECT_FALSE(delegate_->offMain);

  // Renamed, the damage goes with the file; written anew, the file loads again.
  const fs::path noise = platform::Container::documents() / "Noise.vli";
  const fs::path moved = platform::Container::documents() / "Moved.vli";
  fs::rename(noise, moved);
  // move invalidates both paths and then gives the damage of the old path to the new one.
  manager_->move(noise, moved);
  EXPECT_FALSE(manager_->isDamaged(noise));
  EXPECT_TRUE(manager_->isDamaged(moved));
  write("Moved.vli", document);
  // The invalidation clears the damage and bumps the generation, so the next miss reads the file
  // again.
  manager_->invalidate(moved);
  EXPECT_FALSE(manager_->isDamaged(moved));
  EXPECT_EQ(manager_->thumbnail(moved, kThumbnailBox), nullptr);
  settle();
  EXPECT_NE(manager_->thumbnail(moved, kThumbnailBox), nullptr);
  EXPECT_FALSE(manager_->isDamaged(moved));
}

// Each picture is cached with its bytes as cost, so a cache with a limit keeps the pictures asked
// for last within it.
TEST_F(ThumbnailManagerTest, PicturesCostTheirBytesAndALimitedCacheKeepsTheRecentOnes) {
  // 220 * 220 * 4 = 193,600 bytes a picture; the limit holds exactly two. An 8 x 8 canvas still
  // yields a full-box picture, as the total cost below confirms.
  const std::size_t picture = std::size_t(kThumbnailBox.width) * kThumbnailBox.height * 4;
  cache_->setTotalCostLimit(2 * picture);
  const fs::path first = canvasFile("First.vli", {8, 8}), second = canvasFile("Second.vli", {8, 8}),
                 third = canvasFile("Third.vli", {8, 8});
  for (const fs::path& path : {first, second}) EXPECT_EQ(manager_->thumbnail(path, kThumbnailBox), nullptr);
  settle();
  EXPECT_EQ(cache_->totalCost(), 2 * picture);
  // The hit makes first the most recently asked for, so third's load pushes out second, the least
  // recent.
  ASSERT_NE(manager_->thumbnail(first, kThumbnailBox), nullptr);  // asked for again: the newest
  EXPECT_EQ(manager_->thumbnail(third, kThumbnailBox), nullptr);
  settle();
  EXPECT_EQ(cache_->totalCost(), 2 * picture);
  EXPECT_TRUE(cache_->object(first).has_value());
  EXPECT_FALSE(cache_->object(second).has_value());
  EXPECT_TRUE(cache_->object(third).has_value());
}

TEST_F(ThumbnailManagerTest, AnimationsAndUpperCaseNamesLoad) {
  const fs::path walk = write("Walk.VLA", *vl::NSerializer::archivedDataWithAnimationModel(
                                              *vl::testing::richAnimationModel({40, 10})));
  const fs::path tree = canvasFile("TREE.VLI", {10, 40});
  EXPECT_EQ(manager_->thumbnail(walk, kThumbnailBox), nullptr);
  EXPECT_EQ(manager_->thumbnail(tree, kThumbnailBox), nullptr);
  settle();
  // The queue runs one operation at a time, so the calls come in request order.
  EXPECT_EQ(delegate_->calls, (std::vector<fs::path>{walk, tree}));
  auto wide = manager_->thumbnail(walk, kThumbnailBox);
  auto tall = manager_->thumbnail(tree, kThumbnailBox);
  ASSERT_TRUE(wide && tall);
  // 40 x 10 scaled by 5.5 gives 220 x 55; the tall file gives 55 x 220.
  EXPECT_EQ(wide->size(), (vl::Size{220, 55}));
  EXPECT_EQ(tall->size(), (vl::Size{55, 220}));
}

TEST_F(ThumbnailManagerTest, GoneDelegateStillFillsTheCache) {
  const fs::path path = canvasFile("Tree.vli");
  EXPECT_EQ(manager_->thumbnail(path, kThumbnailBox), nullptr);
  // The delegate is gone before the hand-off runs: lock() fails, yet the cache is still written.
  delegate_.reset();
  settle();
  EXPECT_TRUE(cache_->object(path).has_value());
}

TEST_F(ThumbnailManagerTest, LoadsDoNotWaitForTheDocumentQueueConcurrent) {
  const fs::path path = canvasFile("Tree.vli");
  // With the shared document queue suspended, the load still completes, because it runs on the
  // manager's own queue. The queue is resumed and drained afterwards.
  DocumentQueue::shared().setSuspended(true);
  EXPECT_EQ(manager_->thumbnail(path, kThumbnailBox), nullptr);
  settle();
  EXPECT_EQ(delegate_->calls, std::vector<fs::path>{path});
  DocumentQueue::shared().setSuspended(false);
  DocumentQueue::shared().waitUntilAllOperationsAreFinished();
}

// A load is held back: it read the old file, but its result reaches the main thread only after the
// owner said the path shows something newer: the file was saved over (invalidated, asked again)
// or a renamed document's picture moved onto the path. The old picture never lands.
TEST_F(ThumbnailManagerTest, AHeldBackLoadDoesNotReplaceTheNewerPicture) {
  constexpr vl::Color kOld{200, 20, 20, 255};
  constexpr vl::Color kNew{20, 40, 200, 255};
  // The files are of one colour, so the middle pixel shows which version was read.
  auto middle = [](const std::shared_ptr<const vl::Image>& image) { return image->pixel(110, 110); };
  for (const bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "a renamed document moved onto the path" : "the file saved over");
    const fs::path path = solidFile("Trunk.vli", kOld);
    EXPECT_EQ(manager_->thumbnail(path, kThumbnailBox), nullptr);
    // The old file has been read, and its result, tagged with the generation current when it was
    // queued, sits unrun on main.
    manager_->queue()->waitUntilAllOperationsAreFinished();  // read: its result waits on main
    // Suspended so the load queued after the invalidation cannot run before the stale result is
    // delivered.
    manager_->queue()->setSuspended(true);
    if (renamed) {
      const fs::path other = solidFile("Other.vli", kNew);
      const auto picture = vl::testing::solidImage(kThumbnailBox, kNew);
      cache_->set(other, picture);
      fs::rename(other, path);
      // move bumps the generation of both paths and puts the new picture under path, so the
      // pending old result no longer matches.
      manager_->move(other, path);
      EXPECT_FALSE(cache_->object(other).has_value());
      // Delivers the stale result: its generation check fails, so the cache keeps the moved
      // picture and nobody is told.
      runLoop().runUntilIdle();
      EXPECT_EQ(cache_->object(path), picture);
      EXPECT_TRUE(delegate_->calls.empty());
      EXPECT_EQ(manager_->thumbnail(path, kThumbnailBox), picture);
    } else {
      solidFile("Trunk.vli", kNew);
      manager_->invalidate(path);
      // This miss queues a load with the new generation; the stale one still waits on main.
      EXPECT_EQ(manager_->thumbnail(path, kThumbnailBox), nullptr);
      runLoop().runUntilIdle();
      EXPECT_FALSE(cache_->object(path).has_value());
      EXPECT_TRUE(delegate_->calls.empty());
      // Only now does the fresh load read the new file and land.
      manager_->queue()->setSuspended(false);
      settle();
      ASSERT_TRUE(cache_->object(path).has_value());
      EXPECT_EQ(middle(*cache_->object(path)), kNew);
      EXPECT_EQ(delegate_->calls, std::vector<fs::path>{path});
    }
    // The renamed branch is still suspended here. Settling, clearing and removing the file let the
    // next pass start from an old-colour file again; generations carry over, but each load takes
    // the count current at its request.
    manager_->queue()->setSuspended(false);
    settle();
    cache_->removeAll();
    delegate_->calls.clear();
    fs::remove(path);
  }
}

TEST_F(ThumbnailManagerTest, MemoryWarningEmptiesTheCache) {
  const fs::path path = canvasFile("Tree.vli");
  EXPECT_EQ(manager_->thumbnail(path, kThumbnailBox), nullptr);
  settle();
  ASSERT_EQ(cache_->count(), 1u);
  // Posting the notification empties the cache before post returns.
  platform::NotificationCenter::defaultCenter().post(platform::kDidReceiveMemoryWarningNotification, nullptr, {});
  EXPECT_EQ(cache_->count(), 0u);
  // Asked again, it loads again.
  EXPECT_EQ(manager_->thumbnail(path, kThumbnailBox), nullptr);
  settle();
  EXPECT_EQ(cache_->count(), 1u);
}

}  // namespace
}  // namespace velto
