/*
 * Keeps an animation's ordered frame list and loop flag behind a shared_mutex. The readers take a
 * shared lock and return copies or derived values, so callers work on a snapshot after the lock is
 * released; the storage steps take an exclusive lock. The undo manager is held weakly. Every
 * frame's canvas present when setUndoManager runs receives it, as does each cel added later
 * through basicInsertCel.
 */
#include "tessellum/core/animation.h"

#include <algorithm>

namespace vl {

std::shared_ptr<Animation> Animation::initWithFrames(std::vector<std::shared_ptr<Cel>> frames) {
  try {
    // Null cels are dropped up front, so readers such as canvases() can dereference every cel
    // without a check.
    std::erase(frames, nullptr);
    return std::make_shared<Animation>(std::move(frames));
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

// A copy of the list; later inserts do not change what the caller holds.
std::vector<std::shared_ptr<Cel>> Animation::frames() const {
  std::shared_lock lock(mutex_);
  return frames_;
}

std::vector<std::shared_ptr<Canvas>> Animation::canvases() const {
  std::shared_lock lock(mutex_);
  std::vector<std::shared_ptr<Canvas>> result;
  result.reserve(frames_.size());
  for (const auto& cel : frames_) result.push_back(cel->canvas());
  return result;
}

std::int64_t Animation::countOfFrames() const {
  std::shared_lock lock(mutex_);
  return std::int64_t(frames_.size());
}

bool Animation::containsCanvas(const Canvas* canvas) const {
  std::shared_lock lock(mutex_);
  // Matches by canvas identity, not by content.
  return std::any_of(frames_.begin(), frames_.end(), [canvas](const auto& cel) { return cel->canvas().get() == canvas; });
}

std::vector<std::shared_ptr<Cel>> Animation::celsAtIndices(const IndexSet& indices) const {
  std::shared_lock lock(mutex_);
  std::vector<std::shared_ptr<Cel>> result;
  // Negative and past-the-end indices are skipped, so the result can be shorter than the index
  // set.
  for (std::int64_t i : indices) {
    if (i >= 0 && i < std::int64_t(frames_.size())) result.push_back(frames_[std::size_t(i)]);
  }
  return result;
}

bool Animation::shouldLoop() const {
  std::shared_lock lock(mutex_);
  return shouldLoop_;
}

Size Animation::lastFrameSize() const {
  std::shared_lock lock(mutex_);
  return frames_.empty() ? Size{} : frames_.back()->canvas()->size();
}

void Animation::setUndoManager(std::shared_ptr<platform::UndoManager> undoManager) {
  std::unique_lock lock(mutex_);
  // Stored weakly, so the animation does not keep the document's undo manager alive.
  undoManager_ = undoManager;
  for (const auto& cel : frames_) cel->canvas()->setUndoManager(undoManager);
}

std::shared_ptr<platform::UndoManager> Animation::undoManager() const {
  std::shared_lock lock(mutex_);
  return undoManager_.lock();
}

void Animation::basicInsertCel(std::shared_ptr<Cel> cel, std::int64_t index) {
  if (!cel) return;
  std::unique_lock lock(mutex_);
  // If the undo manager is already gone, lock() yields null and the canvas gets null.
  cel->canvas()->setUndoManager(undoManager_.lock());
  // Out-of-range positions are clamped: −3 inserts first, and 9 on four frames appends at 4.
  const auto at = std::clamp<std::int64_t>(index, 0, std::int64_t(frames_.size()));
  frames_.insert(frames_.begin() + at, std::move(cel));
}

void Animation::basicSetShouldLoop(bool loop) {
  std::unique_lock lock(mutex_);
  shouldLoop_ = loop;
}

}  // namespace vl
