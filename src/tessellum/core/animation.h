#pragma once
// An animation: its frames in order and whether playback loops. A shared_mutex guards the frame
// list so that a save on a share-writer thread reads a consistent list while the main thread
// edits.
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "tessellum/core/cel.h"

namespace vl {

class Animation {
 public:
  // The frames in order (may be empty; null cels are dropped); loops.
  static std::shared_ptr<Animation> initWithFrames(std::vector<std::shared_ptr<Cel>> frames);

  std::vector<std::shared_ptr<Cel>> frames() const;
  std::vector<std::shared_ptr<Canvas>> canvases() const;
  std::int64_t countOfFrames() const;
  bool containsCanvas(const Canvas* canvas) const;
  // Out-of-range indices are skipped.
  std::vector<std::shared_ptr<Cel>> celsAtIndices(const IndexSet& indices) const;
  bool shouldLoop() const;
  // The last frame's canvas size; (0, 0) without frames.
  Size lastFrameSize() const;
  bool isEqual(const Animation* other) const { return this == other; }

  // Passed to every frame's canvas, now and on every later insert.
  void setUndoManager(std::shared_ptr<platform::UndoManager> undoManager);
  std::shared_ptr<platform::UndoManager> undoManager() const;

  // Storage steps under the undoable frame edits, and the archive reader's: they register no
  // undo step themselves. An index past the end appends.
  void basicInsertCel(std::shared_ptr<Cel> cel, std::int64_t index);
  void basicSetShouldLoop(bool loop);

  explicit Animation(std::vector<std::shared_ptr<Cel>> frames) : frames_(std::move(frames)) {}

 private:
  mutable std::shared_mutex mutex_;
  std::vector<std::shared_ptr<Cel>> frames_;
  bool shouldLoop_ = true;
  std::shared_ptr<platform::UndoManager> undoManager_;
};

}  // namespace vl
