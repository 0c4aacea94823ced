#pragma once
// The pencil family: pencil, eraser, line, rectangle, ellipse, lighten and darken. Each draws
// with a round brush (or a shape) clipped to the canvas and the selection, shows its footprint
// on hover, and commits a gesture as one undo step. Main thread.
//
// The pencil, line and shapes only collect the stroke while it lasts (the canvas view shows it
// through path() over the active layer) and write it at the mouse-up, each covered pixel once.
// The eraser and the brightness tools change the layer as the stroke goes and register the step
// at the mouse-up with the tiles as they were before it.
#include <memory>
#include <vector>

#include "tessellum/core/edit_support.h"
#include "tessellum/core/layer.h"
#include "tessellum/core/render.h"
#include "tessellum/core/tools/stroke_geometry.h"
#include "tessellum/core/tools/tool.h"

namespace vl {

class PencilTool : public Tool, public ToolDrawable {
 public:
  static constexpr std::int32_t kMinThickness = 1, kMaxThickness = 256, kDefaultThickness = 1;

  std::string name() const override { return "Pencil"; }

  // Clamped to 1...256.
  void setLineThickness(std::int32_t thickness);
  std::int32_t lineThickness() const { return thickness_; }
  // Colour over the pixel (true) or the colour replacing it (false, the default).
  void setBlendsPixelsWhileDrawing(bool blends) { blends_ = blends; }

  bool mouseDownAt(Point point, Canvas& canvas) override;
  void mouseDraggedFrom(Point from, Point to, Canvas& canvas) override;
  void mouseUpAt(Point point, Canvas& canvas) override;
  void mouseMovedTo(Point point, Canvas& canvas) override;
  // The line and the shapes drop the shape being dragged (they change no pixel before the
  // mouse-up); a freehand stroke is not taken back.
  bool cancelGestureInCanvas(Canvas& canvas) override;

  bool shouldUseBezierDrawing() const override { return true; }
  std::optional<Path> path() const override;
  std::shared_ptr<const stroke::CoverageMask> strokeCoverage() const override;
  bool blendsWhileDrawing() const override { return blends_; }
  Color colorForCanvas(const Canvas& canvas, Rect* pointBox) const override;

  // The hover footprint: the brush in the tool colour at half its alpha.
  void drawInContext(Context& context, std::int32_t scale, Canvas& canvas) override;

 protected:
  // The undo step's name.
  virtual const char* actionName() const { return "Pencil"; }
  // True: the tool edits the layer during the stroke (applyLive), false: it collects the stroke.
  virtual bool editsLive() const { return false; }
  // Live tools: changes the layer's pixels at once; `fresh` are the pixels the stroke reaches for
  // the first time, `all` every pixel of the segment (both clipped, in canvas pixels).
  virtual void applyLive(Canvas& canvas, const std::vector<stroke::Span>& fresh,
                         const std::vector<stroke::Span>& all);
  // Runs `op` on each pixel under `spans` of the stroke's layer, copying each touched tile once
  // per call (tiles already shared with snapshots never change) and remembering its state before
  // the stroke.
  void editLayerLive(Canvas& canvas, const std::vector<stroke::Span>& spans, const std::function<void(std::uint8_t*)>& op);
  // Whether the committed colour counts as used.
  virtual bool reportsColorUsed() const { return true; }
  // The gesture's spans for the segment (pencil, eraser, brightness) or the whole shape from the
  // down point (line, rectangle, ellipse: `replaces` is true).
  virtual std::vector<stroke::Span> segmentSpans(Point from, Point to, Size canvasSize) const;
  virtual bool replacesStroke() const { return false; }
  virtual void drawHover(Context& context, std::int32_t scale, const std::vector<stroke::Span>& footprint);
  // Hover is shown at all.
  virtual bool showsHover() const { return true; }

  // Adds (or, for shapes, replaces) the stroke with the segment; posts Temp{0}.
  void extend(Point from, Point to, Canvas& canvas);
  void commit(Canvas& canvas);
  void endGesture();
  // The footprint at the hover point, clipped to the canvas.
  std::vector<stroke::Span> hoverFootprint(const Canvas& canvas) const;

  std::int32_t thickness_ = kDefaultThickness;
  bool blends_ = false;

  // The gesture in progress.
  bool active_ = false;
  std::shared_ptr<Layer> layer_;
  Point down_, last_;
  std::unique_ptr<stroke::CoverageMask> mask_;
  Path path_;
  Rect shapeBounds_;  // the previous shape's pixels, for the shapes' Temp rectangles
  // Live tools: the layer's tiles before the stroke touched them (column, row, tile).
  TileDiff originals_;
  std::vector<bool> touched_;

  Point hover_ = kNoPoint;
};

class EraserTool : public PencilTool {
 public:
  std::string name() const override { return "Eraser"; }
  bool shouldUseBezierDrawing() const override { return false; }
  std::optional<Path> path() const override { return std::nullopt; }
  std::shared_ptr<const stroke::CoverageMask> strokeCoverage() const override { return nullptr; }
  bool blendsWhileDrawing() const override { return false; }

 protected:
  const char* actionName() const override { return "Eraser"; }
  bool editsLive() const override { return true; }
  void applyLive(Canvas& canvas, const std::vector<stroke::Span>& fresh, const std::vector<stroke::Span>& all) override;
  bool reportsColorUsed() const override { return false; }
  // An outline of the brush.
  void drawHover(Context& context, std::int32_t scale, const std::vector<stroke::Span>& footprint) override;
};

class LineTool : public PencilTool {
 public:
  std::string name() const override { return "Line"; }

 protected:
  const char* actionName() const override { return "Line"; }
  std::vector<stroke::Span> segmentSpans(Point from, Point to, Size canvasSize) const override;
  bool replacesStroke() const override { return true; }
};

class ShapeTool : public PencilTool {
 public:
  static constexpr std::int32_t kMinBorder = 1, kMaxBorder = 256, kDefaultBorder = 1;

  // Clamped to 1...256.
  void setBorderWidth(std::int32_t width);
  std::int32_t borderWidth() const { return border_; }
  void setShouldFill(bool fill) { fill_ = fill; }
  bool shouldFill() const { return fill_; }

  // No hover footprint: the editor keeps hover off for shapes.
  void mouseMovedTo(Point, Canvas&) override {}

 protected:
  bool replacesStroke() const override { return true; }
  bool showsHover() const override { return false; }
  // Rows 0...rowLimit − 1 of the shape in `rect`.
  virtual std::vector<stroke::Span> shapeSpans(Rect rect, std::int32_t rowLimit) const = 0;
  std::vector<stroke::Span> segmentSpans(Point from, Point to, Size canvasSize) const override;

  std::int32_t border_ = kDefaultBorder;
  bool fill_ = false;
};

class RectangleTool : public ShapeTool {
 public:
  std::string name() const override { return "Rectangle"; }

 protected:
  const char* actionName() const override { return "Rectangle"; }
  std::vector<stroke::Span> shapeSpans(Rect rect, std::int32_t rowLimit) const override;
};

class EllipseTool : public ShapeTool {
 public:
  std::string name() const override { return "Ellipse"; }

 protected:
  const char* actionName() const override { return "Ellipse"; }
  std::vector<stroke::Span> shapeSpans(Rect rect, std::int32_t rowLimit) const override;
};

// Lighten (mode 0) and darken (mode 1): each covered pixel with alpha > 0 moves toward white or
// black by `magnitude` percent, alpha kept. Ignores setBlendsPixelsWhileDrawing.
class BrightnessTool : public PencilTool {
 public:
  static constexpr std::int32_t kLighten = 0, kDarken = 1;
  static constexpr std::int32_t kMinMagnitude = 1, kMaxMagnitude = 100, kDefaultMagnitude = 10;

  // Null for a mode other than lighten or darken. With `applyOnlyOncePerPixel` a stroke changes
  // each pixel at most once; without it every segment applies again.
  static std::shared_ptr<BrightnessTool> initWithMode(std::int32_t mode, bool applyOnlyOncePerPixel);

  std::string name() const override { return mode_ == kLighten ? "Lighten" : "Darken"; }
  std::int32_t mode() const { return mode_; }
  bool appliesOnlyOncePerPixel() const { return once_; }
  // Clamped to 1...100.
  void setMagnitude(std::int32_t magnitude);
  std::int32_t magnitude() const { return magnitude_; }

  bool shouldUseBezierDrawing() const override { return false; }
  std::optional<Path> path() const override { return std::nullopt; }
  std::shared_ptr<const stroke::CoverageMask> strokeCoverage() const override { return nullptr; }
  bool blendsWhileDrawing() const override { return false; }

  // One channel after one application (rounded to nearest).
  static std::uint8_t adjusted(std::uint8_t channel, std::int32_t mode, std::int32_t magnitude);

  BrightnessTool(std::int32_t mode, bool once) : mode_(mode), once_(once) {}  // use initWithMode

 protected:
  const char* actionName() const override { return mode_ == kLighten ? "Lighten" : "Darken"; }
  bool editsLive() const override { return true; }
  void applyLive(Canvas& canvas, const std::vector<stroke::Span>& fresh, const std::vector<stroke::Span>& all) override;
  bool reportsColorUsed() const override { return false; }

 private:
  std::int32_t mode_;
  bool once_;
  std::int32_t magnitude_ = kDefaultMagnitude;
};

}  // namespace vl
