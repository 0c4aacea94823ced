#pragma once
// Thumbnails of document files for the browser: read and decoded one at a time on the manager's
// own serial queue, kept in a cache keyed by file path, announced to a weak delegate on the main
// queue. It never opens a document.
//
// A file whose bytes are no document (random bytes, half a document, an empty file) is damaged:
// the manager remembers that instead of a picture, says so once, and loads it again only after the
// file changed.
//
// A file's picture goes stale when the file is saved, replaced or another document takes its
// path. The owner says so with invalidate() (or move() for a rename); every load queued before
// that keeps its result to itself, so a slow load of the old file can never put the old picture
// back over the new one.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "platform/cache.h"
#include "platform/operation_queue.h"
#include "tessellum/core/image.h"

namespace velto {

// Called on the main thread only.
class ThumbnailManagerDelegate {
 public:
  virtual ~ThumbnailManagerDelegate() = default;
  // The thumbnail of `url` is in the cache now.
  virtual void thumbnailDidLoad(const std::filesystem::path& url) = 0;
  // The file at `url` holds no readable document: ThumbnailManager::isDamaged says so now.
  virtual void thumbnailFoundDamage(const std::filesystem::path& url) { (void)url; }
};

using ThumbnailCache = platform::Cache<std::filesystem::path, std::shared_ptr<const vl::Image>>;

class ThumbnailManager {
 public:
  static constexpr const char* kQueueName = "Velto.thumbnails";
  static constexpr const char* kLoadFailurePrefix = "Could not load a thumbnail: ";

  // What the browser's cache holds at most: the pictures' bytes (4 per pixel). About 170 pictures
  // of 220 x 220, several screens of a large window, so scrolling back finds the recent ones.
  static constexpr std::size_t kCacheByteLimit = std::size_t(32) << 20;

  // Main thread. The owner makes the cache (it empties itself on a memory warning; with a cost
  // limit, the pictures least recently asked for go first) and reads and removes its entries
  // directly. Each picture is stored with its bytes as its cost.
  ThumbnailManager(std::shared_ptr<ThumbnailCache> cache, std::weak_ptr<ThumbnailManagerDelegate> delegate);
  ~ThumbnailManager();
  ThumbnailManager(const ThumbnailManager&) = delete;
  ThumbnailManager& operator=(const ThumbnailManager&) = delete;

  // Main thread. The cached thumbnail, or null after queueing a load. Nothing records a pending
  // load: every miss queues one, also for a path whose load is already waiting. A damaged file's
  // gives null and queues nothing.
  std::shared_ptr<const vl::Image> thumbnail(const std::filesystem::path& url, vl::Size size);
  // Main thread. Whether a load found that the file at `url` holds no readable document, since it
  // was last invalidated.
  bool isDamaged(const std::filesystem::path& url) const { return state_->damaged.count(url) != 0; }
  // Main thread. The file at `url` changed, or is another document now: its cached picture (or its
  // damage) goes, and loads queued or running for it until now cache nothing and tell nobody.
  void invalidate(const std::filesystem::path& url);
  // Main thread. The document at `from` is at `to` now (a rename): the cached picture (or the
  // damage) of `from`, if any, becomes that of `to`; both paths are invalidated first.
  void move(const std::filesystem::path& from, const std::filesystem::path& to);
  // The cost a picture is cached with: its bytes.
  static std::size_t cost(const vl::Image& image);

  ThumbnailCache& cache() const { return *state_->cache; }
  // Main thread.
  void setDelegate(std::weak_ptr<ThumbnailManagerDelegate> delegate) { state_->delegate = std::move(delegate); }
  // The thumbnail queue; null until the first miss made it.
  const std::shared_ptr<platform::OperationQueue>& queue() const { return queue_; }

 private:
  // What a finished load needs on the main queue; queued loads keep it alive, so a manager
  // destroyed meanwhile still fills the cache its owner may keep.
  struct State {
    std::shared_ptr<ThumbnailCache> cache;
    std::weak_ptr<ThumbnailManagerDelegate> delegate;  // read and written on main only
    // Main only. How often each path was invalidated; a load stores its result only when the
    // count it was queued with is still current. Paths never invalidated are absent (count 0).
    std::unordered_map<std::filesystem::path, std::uint64_t> generations;
    std::uint64_t generation(const std::filesystem::path& url) const;
    // Main only. The files a load found damaged, until they are invalidated.
    std::unordered_set<std::filesystem::path> damaged;
  };
  // Runs on the thumbnail queue.
  static void load(const std::shared_ptr<State>& state, const std::filesystem::path& url, vl::Size size,
                   std::uint64_t generation);

  std::shared_ptr<State> state_;
  std::shared_ptr<platform::OperationQueue> queue_;  // made on the first miss
};

}  // namespace velto
