// The animation's frame edits: each changes the frame list under the animation's exclusive lock,
// calls its handlers outside the lock and registers one undo step whose undo runs the inverse
// through the same paths. Main thread only, the frame list's only writer, so it reads the list
// it is about to change without taking the lock.
#include <algorithm>
#include <cmath>

#include "platform/undo_manager.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/edit_support.h"
#include "tessellum/core/tools/tool.h"

namespace vl {

namespace {

// Each action name labels the undo step its edit registers; insert and remove pass theirs on, so
// the inverse step keeps the same label (undoing "Copy Frames" removes under "Copy Frames").
constexpr const char* kNewFrameAction = "New Frame";
constexpr const char* kCopyFramesAction = "Copy Frames";
constexpr const char* kDeleteFrameAction = "Delete Frame";
constexpr const char* kInsertFramesAction = "Insert Frames";
constexpr const char* kMoveFrameAction = "Move Frame";
constexpr const char* kSkipFramesAction = "Skip Frames";
constexpr const char* kFrameDurationAction = "Frame Duration";
constexpr const char* kLoopAction = "Loop";

// A new canvas of the layers' size and properties; `keepPixels` shares their tiles, otherwise
// every tile is transparent (null: the frame costs no pixel memory).
std::shared_ptr<Canvas> canvasShapedLike(const Canvas& source, bool keepPixels) {
  // A null snapshot makes the function return null without building anything.
  auto snapshot = source.canvasForDrawing();
  if (!snapshot) return nullptr;
  std::vector<Canvas::LayerRecord> records;
  for (const auto& layer : snapshot->layers()) {
    records.push_back({layer->properties(), keepPixels ? layer->tiles() : TileTable::create(snapshot->size())});
  }
  // The active layer index carries over, so the new canvas selects the same layer as its source.
  return Canvas::initWithLayers(snapshot->size(), std::move(records), snapshot->indexOfActiveLayer());
}

}  // namespace

struct AnimationEdits {
  // Matches by pointer identity, not content, in a linear scan; a cel of another animation gives
  // NotFound.
  static std::int64_t indexOf(const Animation& animation, const Cel* cel) {
    for (std::size_t i = 0; i < animation.frames_.size(); ++i) {
      if (animation.frames_[i].get() == cel) return std::int64_t(i);
    }
    return NotFound;
  }

  // The current indices of the cels, or empty when one of them is gone.
  static std::optional<IndexSet> indicesOf(const Animation& animation, const std::vector<std::shared_ptr<Cel>>& cels) {
    IndexSet indices;
    for (const auto& cel : cels) {
      const std::int64_t i = indexOf(animation, cel.get());
      if (i == NotFound) return std::nullopt;
      indices.add(i);
    }
    return indices;
  }

  static std::function<void(platform::UndoManager&)> withAnimation(
      Animation& animation, std::function<void(Animation&, platform::UndoManager&)> action) {
    // The step holds only a weak pointer, so the undo manager does not keep the animation alive;
    // if it is gone when the step runs, the current undo action is marked failed instead.
    std::weak_ptr<Animation> weak = animation.weak_from_this();
    return [weak, action = std::move(action)](platform::UndoManager& um) {
      auto a = weak.lock();
      if (!a) return um.failCurrentAction();
      action(*a, um);
    };
  }

  // Inserts cels[k] at the k-th smallest index, in ascending order; each index must be at most
  // the count at its turn. Undone by removing them.
  static bool insert(Animation& animation, std::vector<std::shared_ptr<Cel>> cels, const IndexSet& indices,
                     const char* actionName) {
    // Every check runs before any change, so a refused insert leaves the frames untouched and
    // registers no undo step.
    if (cels.empty() || cels.size() != indices.count()) return false;
    std::int64_t count = std::int64_t(animation.frames_.size());
    for (std::int64_t i : indices) {
      // The limit grows by one per index because each earlier insert lengthens the list: with 3
      // frames, {0,4} passes (0 ≤ 3, then 4 ≤ 4), while {4} alone fails (4 > 3).
      if (i < 0 || i > count++) return false;
    }
    for (const auto& cel : cels) {
      // Null cels and cels already in the list are refused, so a cel never appears twice.
      if (!cel || indexOf(animation, cel.get()) != NotFound) return false;
    }
    // Ascending order makes each index a position in the final list.
    for (std::size_t k = 0; k < cels.size(); ++k) animation.basicInsertCel(cels[k], indices.indices()[k]);
    registerUndoStep(&animation, animation.undoManager(), actionName,
                     withAnimation(animation, [cels, actionName](Animation& a, platform::UndoManager& um) {
                       // If any inserted cel is no longer present, the undo fails instead of
                       // removing only some.
                       if (!indicesOf(a, cels)) return um.failCurrentAction();
                       remove(a, cels, actionName);
                     }));
    // Runs after the list changed and outside the lock, with the indices the cels now occupy.
    if (animation.insertHandler_) animation.insertHandler_(indices);
    return true;
  }

  // Removes the cels (all present); undone by inserting them back where they were.
  static void remove(Animation& animation, const std::vector<std::shared_ptr<Cel>>& cels, const char* actionName) {
    auto found = indicesOf(animation, cels);
    // A missing cel or an empty list makes this a no-op with no undo step.
    if (!found || found->empty()) return;
    const IndexSet indices = *found;
    std::vector<std::shared_ptr<Cel>> ordered;
    // The cels in ascending index order, so the undo's insert pairs the k-th cel with the k-th
    // smallest index and puts each back where it was.
    for (std::int64_t i : indices) ordered.push_back(animation.frames_[std::size_t(i)]);
    // Called with false while the frames are still present, and again with true after removal.
    if (animation.deleteHandler_) animation.deleteHandler_(indices, false);
    {
      std::unique_lock lock(animation.mutex_);
      // Erasing from the highest index down keeps the lower ones valid: for {3,4}, erasing 3 first
      // would shift the cel at 4 down to 3.
      for (auto it = indices.indices().rbegin(); it != indices.indices().rend(); ++it) {
        animation.frames_.erase(animation.frames_.begin() + *it);
      }
    }
    registerUndoStep(&animation, animation.undoManager(), actionName,
                     withAnimation(animation, [ordered, indices, actionName](Animation& a, platform::UndoManager& um) {
                       if (!insert(a, ordered, indices, actionName)) um.failCurrentAction();
                     }));
    if (animation.deleteHandler_) animation.deleteHandler_(indices, true);
  }
};

void Animation::insertNewFrameAtIndex(std::int64_t index) {
  // An empty animation has no frame to shape the new one on, so nothing is inserted.
  if (frames_.empty()) return;
  endPendingToolStates(*this);
  try {
    // Out-of-range indices prepend or append: -5 becomes 0, and 99 on five frames becomes 5.
    const auto at = std::clamp<std::int64_t>(index, 0, std::int64_t(frames_.size()));
    // The model is the frame before the insertion point; at 0 it is the current first frame.
    const auto& neighbour = frames_[std::size_t(at > 0 ? at - 1 : 0)];
    auto cel = Cel::initWithCanvas(canvasShapedLike(*neighbour->canvas(), false), neighbour->duration());
    // If no cel could be made, nothing is inserted and no step is registered.
    if (cel) AnimationEdits::insert(*this, {cel}, IndexSet{at}, kNewFrameAction);
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
  }
}

void Animation::copyFramesAtIndices(const IndexSet& indices, std::int64_t base) {
  endPendingToolStates(*this);
  try {
    std::vector<std::shared_ptr<Cel>> copies;
    for (const auto& cel : celsAtIndices(indices)) {
      auto copy = Cel::initWithCanvas(canvasShapedLike(*cel->canvas(), true), cel->duration());
      // One failed copy abandons them all before anything is inserted.
      if (!copy) return;
      // Duration comes through initWithCanvas; the skipped flag is copied separately.
      copy->basicSetSkipped(cel->isSkipped());
      copies.push_back(std::move(copy));
    }
    const auto at = std::clamp<std::int64_t>(base, 0, std::int64_t(frames_.size()));
    // The copies land contiguously: {0,2} copied at 3 go to {3,4}.
    const IndexSet targets = IndexSet::range(at, std::int64_t(copies.size()));
    // With no copies, insert refuses, so nothing is registered.
    AnimationEdits::insert(*this, std::move(copies), targets, kCopyFramesAction);
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
  }
}

void Animation::removeCel(const Cel& cel) {
  // The only frame stays: an animation with frames never has none.
  const std::int64_t index = AnimationEdits::indexOf(*this, &cel);
  if (index == NotFound || frames_.size() < 2) return;
  endPendingToolStates(*this);
  // Passes the list's own shared pointer rather than &cel, so the undo step owns the removed cel.
  AnimationEdits::remove(*this, {frames_[std::size_t(index)]}, kDeleteFrameAction);
}

void Animation::insertCels(std::vector<std::shared_ptr<Cel>> cels, const IndexSet& indices) {
  endPendingToolStates(*this);
  AnimationEdits::insert(*this, std::move(cels), indices, kInsertFramesAction);
}

void Animation::moveFrameFromIndex(std::int64_t from, std::int64_t to, bool invokeHandlerInitially) {
  const auto count = std::int64_t(frames_.size());
  // Both indices must lie within the current count, since the list keeps its size.
  if (from < 0 || from >= count || to < 0 || to >= count || from == to) return;
  endPendingToolStates(*this);
  auto cel = frames_[std::size_t(from)];
  {
    std::unique_lock lock(mutex_);
    // Erase then insert: [A,B,C] moving 0 to 2 becomes [B,C], then [B,C,A].
    frames_.erase(frames_.begin() + from);
    frames_.insert(frames_.begin() + to, cel);
  }
  registerUndoStep(this, undoManager(), kMoveFrameAction,
                   AnimationEdits::withAnimation(*this, [cel, from](Animation& a, platform::UndoManager& um) {
                     const std::int64_t now = AnimationEdits::indexOf(a, cel.get());
                     // The list may have shrunk so that the old index no longer exists.
                     if (now == NotFound || from >= a.countOfFrames()) return um.failCurrentAction();
                     // The film strip has not moved its item for an undo or redo: always tell it.
                     a.moveFrameFromIndex(now, from, true);
                   }));
  if (invokeHandlerInitially && moveHandler_) moveHandler_(IndexSet{from}, IndexSet{to});
}

void Animation::setSkipped(bool skipped, const IndexSet& indices) {
  endPendingToolStates(*this);
  std::vector<std::shared_ptr<Cel>> changed;
  IndexSet changedIndices;
  {
    std::unique_lock lock(mutex_);
    for (std::int64_t i : indices) {
      // Out-of-range indices and frames already in the wanted state are passed over, so only real
      // changes are recorded.
      if (i < 0 || i >= std::int64_t(frames_.size()) || frames_[std::size_t(i)]->isSkipped() == skipped) continue;
      frames_[std::size_t(i)]->basicSetSkipped(skipped);
      changed.push_back(frames_[std::size_t(i)]);
      changedIndices.add(i);
    }
  }
  // Nothing changed means no undo step and no handler calls.
  if (changed.empty()) return;
  registerUndoStep(this, undoManager(), kSkipFramesAction,
                   AnimationEdits::withAnimation(*this, [changed, skipped](Animation& a, platform::UndoManager& um) {
                     auto now = AnimationEdits::indicesOf(a, changed);
                     if (!now) return um.failCurrentAction();
                     // Goes back through setSkipped with the cels' current indices, which
                     // registers the redo step.
                     a.setSkipped(!skipped, *now);
                   }));
  if (skipChangeHandler_) {
    for (std::int64_t i : changedIndices) skipChangeHandler_(i);
  }
}

void Animation::changeDurationOfFrameAtIndex(std::int64_t index, double seconds) {
  // NaN never compares equal, so the no-change test below could not catch it.
  if (std::isnan(seconds) || index < 0 || index >= std::int64_t(frames_.size())) return;
  auto cel = frames_[std::size_t(index)];
  const double old = cel->duration();
  // Compares the clamped request, so a value that clamps to the current duration is no change.
  if (Cel::clampDuration(seconds) == old) return;
  endPendingToolStates(*this);
  {
    std::unique_lock lock(mutex_);
    cel->basicSetDuration(seconds);
  }
  registerUndoStep(this, undoManager(), kFrameDurationAction,
                   AnimationEdits::withAnimation(*this, [cel, old](Animation& a, platform::UndoManager& um) {
                     const std::int64_t now = AnimationEdits::indexOf(a, cel.get());
                     if (now == NotFound) return um.failCurrentAction();
                     a.changeDurationOfFrameAtIndex(now, old);
                   }));
  if (durationChangeHandler_) durationChangeHandler_(index);
}

void Animation::setShouldLoop(bool loop) {
  // An unchanged value registers no step; setShouldLoop calls no handler.
  if (loop == shouldLoop()) return;
  endPendingToolStates(*this);
  basicSetShouldLoop(loop);
  registerUndoStep(this, undoManager(), kLoopAction,
                   AnimationEdits::withAnimation(*this, [loop](Animation& a, platform::UndoManager&) {
                     // Calling setShouldLoop with the inverse registers the opposite step, which
                     // serves as redo.
                     a.setShouldLoop(!loop);
                   }));
}

}  // namespace vl
