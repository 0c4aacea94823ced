#include "documents/thumbnail_manager.h"

#include <string>

#include "documents/document_model.h"
#include "platform/dispatch_queue.h"
#include "platform/document.h"
#include "platform/file_manager.h"
#include "platform/log.h"
#include "platform/type_registry.h"

namespace velto {

ThumbnailManager::ThumbnailManager(std::shared_ptr<ThumbnailCache> cache,
                                   std::weak_ptr<ThumbnailManagerDelegate> delegate)
    : state_(std::make_shared<State>(State{std::move(cache), std::move(delegate)})) {}

ThumbnailManager::~ThumbnailManager() = default;

std::shared_ptr<const vl::Image> ThumbnailManager::thumbnail(const std::filesystem::path& url, vl::Size size) {
  if (auto cached = state_->cache->object(url)) return *cached;
  if (isDamaged(url)) return nullptr;
  if (queue_ == nullptr) {
    queue_ = platform::OperationQueue::create(
        {.name = kQueueName, .maxConcurrentOperationCount = 1, .qos = platform::QoS::utility});
  }
  queue_->addOperation([state = state_, url, size, generation = state_->generation(url)] {
    load(state, url, size, generation);
  });
  return nullptr;
}

std::uint64_t ThumbnailManager::State::generation(const std::filesystem::path& url) const {
  auto it = generations.find(url);
  return it == generations.end() ? 0 : it->second;
}

void ThumbnailManager::invalidate(const std::filesystem::path& url) {
  ++state_->generations[url];
  state_->damaged.erase(url);
  state_->cache->remove(url);
}

void ThumbnailManager::move(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (from == to) return;
  auto picture = state_->cache->object(from);
  const bool damaged = isDamaged(from);
  invalidate(from);
  invalidate(to);
  if (picture && *picture) state_->cache->set(to, *picture, cost(**picture));
  if (damaged) state_->damaged.insert(to);
}

std::size_t ThumbnailManager::cost(const vl::Image& image) {
  return std::size_t(image.width()) * std::size_t(image.height()) * 4;
}

void ThumbnailManager::load(const std::shared_ptr<State>& state, const std::filesystem::path& url,
                            vl::Size size, std::uint64_t generation) {
  auto model = readDocumentFile(url);
  if (!model.ok()) {
    // A file that cannot be read (gone, too large, no permission) is logged and shows no picture.
    if (!documentError(model.error())) {
      platform::log::out(kLoadFailurePrefix + model.error().description);
      return;
    }
    // Bytes that are no document: the file is damaged, which its cell shows.
    platform::DispatchQueue::main()->async([state, url, generation] {
      if (state->generation(url) != generation || !state->damaged.insert(url).second) return;
      if (auto delegate = state->delegate.lock()) delegate->thumbnailFoundDamage(url);
    });
    return;
  }
  auto image = documentThumbnail(size, *model);
  if (image == nullptr) return;
  // The cache write and the delegate call happen together on main, so the delegate finds the
  // image when it asks again. A load overtaken by an invalidation read a file that is stale or
  // another document's: its picture is dropped, and the load queued since brings the right one.
  platform::DispatchQueue::main()->async([state, url, image, generation] {
    if (state->generation(url) != generation) return;
    state->cache->set(url, image, cost(*image));
    if (auto delegate = state->delegate.lock()) delegate->thumbnailDidLoad(url);
  });
}

}  // namespace velto
