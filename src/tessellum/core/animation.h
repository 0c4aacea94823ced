#pragma once
// An animation: its frames in order and whether playback loops. A shared_mutex guards the frame
// list so that a save on a share-writer thread reads a consistent list while the main thread
// edits.
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "tessellum/core/cel.h"

namespace platform {
struct Error;
}

namespace vl {

class Animation : public std::enable_shared_from_this<Animation> {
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
  // Crops every frame's canvas to the bounding box of `canvas`'s selection as one step ("Crop");
  // nothing without a selection. Main thread.
  void cropToSelectionFromCanvas(const Canvas& canvas);
  void setUndoManager(std::shared_ptr<platform::UndoManager> undoManager);
  std::shared_ptr<platform::UndoManager> undoManager() const;

  // Storage steps under the undoable frame edits, and the archive reader's: they register no
  // undo step themselves. An index past the end appends.
  void basicInsertCel(std::shared_ptr<Cel> cel, std::int64_t index);
  void basicSetShouldLoop(bool loop);

  // Frame edits (animation_edits.cpp). Main thread. Each registers one undo step when an undo
  // manager is set and calls the handlers synchronously, as do their undo and redo.
  using DeleteHandler = std::function<void(const IndexSet& indices, bool didDelete)>;
  using MoveHandler = std::function<void(const IndexSet& source, const IndexSet& destination)>;
  using InsertHandler = std::function<void(const IndexSet& indices)>;
  using FrameHandler = std::function<void(std::int64_t index)>;

  // A blank frame (clamped to 0...count) shaped like its neighbour: its size, layer properties
  // and duration, with transparent pixels. Nothing without frames.
  void insertNewFrameAtIndex(std::int64_t index);
  // Deep copies (tiles shared) inserted in order from `base`.
  void copyFramesAtIndices(const IndexSet& indices, std::int64_t base);
  // Refused for the only frame and a foreign cel.
  void removeCel(const Cel& cel);
  // Counts must match and each index fit when inserted in ascending order, else nothing. The
  // frames take the animation's undo manager.
  void insertCels(std::vector<std::shared_ptr<Cel>> cels, const IndexSet& indices);
  void moveFrameFromIndex(std::int64_t from, std::int64_t to, bool invokeHandlerInitially);
  void setSkipped(bool skipped, const IndexSet& indices);
  // Clamped to 0.001...100 seconds; NaN is ignored.
  void changeDurationOfFrameAtIndex(std::int64_t index, double seconds);
  void setShouldLoop(bool loop);

  // ---- Animated picture files and sprite sheets ----
  // Defined in the codecs library (vl_codecs: animation_files.cpp, sprite_sheet.cpp), which knows
  // the file formats; callers link it.
  //
  // Append the file's frames (one-layer canvases of the file's canvas size) and set the loop flag,
  // registering no undo step and calling no handler: the callers use a new animation nobody
  // observes yet. False, with the animation unchanged, on any fault or when no frame decodes.
  // Document queue or main thread.
  bool importFramesFromAnimatedGIFData(const Data& data);
  bool importFramesFromAnimatedPNGData(const Data& data);
  // The composites of the non-skipped frames in rows of at most `maxFramesPerRow` (<= 0: one
  // row), each in a cell of the largest frame size × scale, `margin` pixels between frames and
  // `rowSpacing` between rows. Null without frames, for scale < 1, or above kMaxSheetSide per
  // side or kMaxSheetPixels in all. Main thread.
  static constexpr std::int64_t kMaxSheetSide = 32767;
  static constexpr std::int64_t kMaxSheetPixels = std::int64_t{1} << 26;
  std::shared_ptr<const Image> createSpriteSheetWithFrameMargin(std::int32_t margin, std::int32_t rowSpacing,
                                                                std::int64_t maxFramesPerRow, std::int32_t scale) const;
  // The picture file cut into tiles row by row; trailing empty tiles are dropped. None, with
  // `error` set, for an unreadable file, a bad tile size or spacing, or more than
  // kMaxSlicedFrames tiles. Background thread.
  static constexpr std::int64_t kMaxSlicedFrames = 10000;
  // The error code (domain kErrorDomain) of a file that is no picture the codecs read.
  static constexpr long kSpriteSheetUnreadable = 1;
  static std::optional<std::vector<std::shared_ptr<Cel>>> animationFramesFromSpriteSheetAtURL(
      const std::filesystem::path& path, Size tile, std::int32_t spacing, double duration, platform::Error* error);

  // Each replaces its slot; an empty function clears it.
  void setDeleteHandler(DeleteHandler handler) { deleteHandler_ = std::move(handler); }
  void setMoveHandler(MoveHandler handler) { moveHandler_ = std::move(handler); }
  void setInsertHandler(InsertHandler handler) { insertHandler_ = std::move(handler); }
  void setDurationChangeHandler(FrameHandler handler) { durationChangeHandler_ = std::move(handler); }
  void setSkipChangeHandler(FrameHandler handler) { skipChangeHandler_ = std::move(handler); }

  explicit Animation(std::vector<std::shared_ptr<Cel>> frames) : frames_(std::move(frames)) {}

 private:
  friend struct AnimationEdits;

  // Handlers: main thread only, called outside the lock.
  DeleteHandler deleteHandler_;
  MoveHandler moveHandler_;
  InsertHandler insertHandler_;
  FrameHandler durationChangeHandler_;
  FrameHandler skipChangeHandler_;

  mutable std::shared_mutex mutex_;
  std::vector<std::shared_ptr<Cel>> frames_;
  bool shouldLoop_ = true;
  // Weak, as the canvas's: the document owns it.
  std::weak_ptr<platform::UndoManager> undoManager_;
};

}  // namespace vl
