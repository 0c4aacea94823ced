#pragma once
// Thumbnails of document files for the browser: read and decoded one at a time on the manager's
// own serial queue, kept in a cache keyed by file path, announced to a weak delegate on the main
// queue. It never opens a document.
#include <filesystem>
#include <memory>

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
};

using ThumbnailCache = platform::Cache<std::filesystem::path, std::shared_ptr<const vl::Image>>;

class ThumbnailManager {
 public:
  static constexpr const char* kQueueName = "Velto.thumbnails";
  static constexpr const char* kLoadFailurePrefix = "Could not load a thumbnail: ";

  // Main thread. The owner makes the cache (no limits; it empties itself on a memory warning) and
  // reads and removes its entries directly.
  ThumbnailManager(std::shared_ptr<ThumbnailCache> cache, std::weak_ptr<ThumbnailManagerDelegate> delegate);
  ~ThumbnailManager();
  ThumbnailManager(const ThumbnailManager&) = delete;
  ThumbnailManager& operator=(const ThumbnailManager&) = delete;

  // Main thread. The cached thumbnail, or null after queueing a load. Nothing records a pending
  // load: every miss queues one, also for a path whose load is already waiting.
  std::shared_ptr<const vl::Image> thumbnail(const std::filesystem::path& url, vl::Size size);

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
  };
  // Runs on the thumbnail queue.
  static void load(const std::shared_ptr<State>& state, const std::filesystem::path& url, vl::Size size);

  std::shared_ptr<State> state_;
  std::shared_ptr<platform::OperationQueue> queue_;  // made on the first miss
};

}  // namespace velto
