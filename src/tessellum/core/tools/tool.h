#pragma once
// The tool protocol: the editor keeps one instance of each tool kind for its life and sends it
// integer canvas points of a gesture (down, drags, up) and of the hover. Every call is made on
// the main thread. A gesture changes the active layer of the canvas it is given; its feedback
// goes out as CanvasTempChanged notifications and its commit as one CanvasChanged and one undo
// step named after the tool.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tessellum/core/context.h"
#include "tessellum/core/values.h"

namespace platform {
class UndoManager;
}

namespace vl {

class Animation;
class Canvas;
class Tool;

// The raw values the editor stores for its tools.
enum class ToolKind : std::int32_t {
  Pencil = 0,
  Eraser = 1,
  Eyedropper = 2,
  Rectangle = 3,
  Ellipse = 4,
  Line = 5,
  Text = 6,
  Lighten = 7,
  Darken = 8,
  FloodFill = 9,
  RectangularSelection = 10,
  MagicWand = 11,
  Lasso = 12,
  Move = 13,
};

// A gesture a tool keeps open on a canvas between gestures (a lifted move, a text being typed).
// Main thread.
class ToolState {
 public:
  virtual ~ToolState() = default;
  // The tool that owns the state.
  virtual const Tool* tool() const = 0;
  // Commits (or drops) the state; the canvas's toolState() is cleared by the caller.
  virtual void end(Canvas& canvas) = 0;
  // True for a gesture under way (a move being dragged), which its own release ends; false for a
  // state kept between gestures (a text being typed).
  virtual bool isGestureUnderWay() const { return false; }
  // Whether ending the state puts an undo step on the canvas's manager (a text with characters);
  // false when it ends without a trace (a text box placed, nothing typed yet).
  virtual bool makesStepWhenEnded() const { return true; }
};

// Ends the canvas's pending state when another tool than `tool` owns it.
void endOtherToolState(const Tool* tool, Canvas& canvas);
// Ends the canvas's pending state, whichever tool owns it: a text being typed is applied, a lifted
// move committed.
void endToolState(Canvas& canvas);
// Ends the state a tool keeps between gestures (a text being typed is applied on the layer it was
// typed on, the active one); a gesture under way is left to its own release. Every edit of the
// canvas's layers, pixels, selection or size, and every frame edit of its animation, calls it
// before it reads or changes anything and before it opens an undo group: the typing then becomes
// its own step before the edit, and the edit reads, copies, merges or moves the layer with it.
void endPendingToolState(Canvas& canvas);
// endPendingToolState on every canvas that registers its steps with `undoManager` (and has a
// pending state). Undo, redo and a group of edits (vl::undoAndSucceed, vl::redo,
// vl::performInGroup) call it first, so that the typing never joins the step they undo, redo or
// group, and so does the manager itself before it begins any new step, whoever registers it
// (platform::UndoManager::setStepWillBeginHandler, set with the first pending state).
void endPendingToolStates(const platform::UndoManager& undoManager);
// endPendingToolState on every frame of `animation`: what ends a typing on any of them (a frame
// edit before it reads, copies, moves or removes frames, so that the typing is its own step before
// the edit's; the document before it is written).
void endPendingToolStates(Animation& animation);
// Whether endPendingToolStates(undoManager) would put a step on `undoManager` now: a text with
// characters is being typed on one of its canvases. That step is a new edit, which ends what can
// be redone (vl::canRedo).
bool hasPendingToolStep(const platform::UndoManager& undoManager);

namespace detail {
// Called by Canvas::setToolState with each new state, so that endPendingToolStates finds it.
void notePendingToolState(Canvas& canvas);
}  // namespace detail

struct KeyEvent {
  std::int32_t kind = 0, code = 0;
};
// Delete backward.
inline constexpr KeyEvent kDeleteBackwardKey{4, 0};

namespace stroke {
class CoverageMask;
}

class Tool {
 public:
  virtual ~Tool() = default;
  Tool() = default;
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  // The drawing colour (ignored by the eraser).
  void setColor(Color color) { color_ = color; }
  Color color() const { return color_; }
  // The tool's title, also sent as the "UseTool" usage property.
  virtual std::string name() const = 0;

  // Starts a gesture; false refuses it (the gesture recogniser then cancels the stroke). Points
  // outside the canvas are legal.
  virtual bool mouseDownAt(Point point, Canvas& canvas) = 0;
  // Never sent with equal points.
  virtual void mouseDraggedFrom(Point from, Point to, Canvas& canvas) { (void)from, (void)to, (void)canvas; }
  // Ends and commits the gesture; also the end of a cancelled one.
  virtual void mouseUpAt(Point point, Canvas& canvas) { (void)point, (void)canvas; }
  // Takes the gesture under way back at once: the layer and the selection as before the press,
  // no undo step, and later drags and the mouse-up of that gesture do nothing. False when the
  // tool has no gesture under way that it takes back; that gesture then goes on.
  virtual bool cancelGestureInCanvas(Canvas& canvas) {
    (void)canvas;
    return false;
  }
  // The hover position; kNoPoint when none is known.
  virtual void mouseMovedTo(Point point, Canvas& canvas) { (void)point, (void)canvas; }
  virtual void handleKeyEvent(KeyEvent event, Canvas& canvas) { (void)event, (void)canvas; }

  // What the canvas view reads to show the stroke in progress over the active layer.
  virtual bool shouldUseBezierDrawing() const { return false; }
  virtual std::optional<Path> path() const { return std::nullopt; }
  // The pixels of path() as a coverage mask, when the tool keeps one (cheaper to show than the
  // path); null otherwise.
  virtual std::shared_ptr<const stroke::CoverageMask> strokeCoverage() const { return nullptr; }
  virtual bool blendsWhileDrawing() const { return false; }
  // The colour of the stroke in progress; a given `pointBox` receives its bounding rectangle
  // (empty when there is none).
  virtual Color colorForCanvas(const Canvas& canvas, Rect* pointBox) const;

  bool isEqual(const Tool* other) const { return this == other; }

 private:
  Color color_{0, 0, 0, 255};
};

// Observers of the colours the painting tools commit (the recents palette). Called on the main
// thread, after the commit's CanvasChanged notification.
using ColorUsedObserver = std::function<void(const Canvas&, Color)>;

// Keeps one observer registered while it lives.
class ColorUsedToken {
 public:
  ColorUsedToken() = default;
  explicit ColorUsedToken(std::uint64_t id) : id_(id) {}
  ColorUsedToken(ColorUsedToken&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  ColorUsedToken& operator=(ColorUsedToken&& other) noexcept;
  ColorUsedToken(const ColorUsedToken&) = delete;
  ColorUsedToken& operator=(const ColorUsedToken&) = delete;
  ~ColorUsedToken() { remove(); }
  void remove();

 private:
  std::uint64_t id_ = 0;
};

[[nodiscard]] ColorUsedToken addColorUsedObserver(ColorUsedObserver observer);

namespace detail {
// Tells every colour-used observer. Main thread.
void notifyColorUsed(const Canvas& canvas, Color color);
}  // namespace detail

}  // namespace vl
