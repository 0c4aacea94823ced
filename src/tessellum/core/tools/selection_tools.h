#pragma once
// The tools that draw the selection (rectangle, magic wand, lasso) and the move tool. Main thread.
#include <memory>
#include <vector>

#include "tessellum/core/render.h"
#include "tessellum/core/selection_mask.h"
#include "tessellum/core/tools/sampling_tools.h"

namespace vl {

// Drags a rectangle from the anchor: the selection follows live; one "Select" step at mouse-up
// that restores the mask from before the drag. A click without a drag deselects.
// While dragging, draws the rubber band over the canvas.
class RectangularSelectionTool : public Tool, public ToolDrawable {
 public:
  std::string name() const override { return "Select"; }
  bool mouseDownAt(Point point, Canvas& canvas) override;
  void mouseDraggedFrom(Point from, Point to, Canvas& canvas) override;
  void mouseUpAt(Point point, Canvas& canvas) override;
  // The rubber band, inclusive of both corners; empty when no drag is going on.
  Rect rubberBand() const { return dragging_ ? band_ : Rect{}; }
  // The rubber band's outline in screen points at `scale`: one rectangle whose one-point stroke
  // covers the outermost screen pixels of the band's canvas pixels; empty without a band.
  Path previewPath(std::int32_t scale) const;
  void drawInContext(Context& context, std::int32_t scale, Canvas& canvas) override;

 private:
  Point anchor_;
  Rect band_;
  bool dragging_ = false, moved_ = false;
  std::shared_ptr<const SelectionMask> before_;
};

// Replaces the selection with the matching region of a point, matched as the flood fill does.
class MagicWandTool : public Tool, public RegionMatching {
 public:
  std::string name() const override { return "Magic Wand"; }

  // False for a point outside the canvas.
  bool mouseDownAt(Point point, Canvas& canvas) override;
};

// Collects a polygon while dragging; at mouse-up the pixel centres inside it (nonzero rule) become
// the selection ("Lasso"); fewer than three distinct points deselect.
// While dragging, draws the path so far over the canvas.
class LassoTool : public Tool, public ToolDrawable {
 public:
  std::string name() const override { return "Lasso"; }
  bool mouseDownAt(Point point, Canvas& canvas) override;
  void mouseDraggedFrom(Point from, Point to, Canvas& canvas) override;
  void mouseUpAt(Point point, Canvas& canvas) override;
  // The polygon so far.
  const std::vector<Point>& points() const { return points_; }
  // The path so far in screen points at `scale`, through the centres of its pixels: one
  // two-point polygon (one stroked edge) per segment, a lone point as a segment of no length;
  // not closed. Empty when no drag is going on.
  Path previewPath(std::int32_t scale) const;
  void drawInContext(Context& context, std::int32_t scale, Canvas& canvas) override;

  // The mask of the closed polygon's pixel centres under the nonzero rule; null when empty.
  static std::shared_ptr<const SelectionMask> maskOfPolygon(Size size, const std::vector<Point>& polygon);

 private:
  void add(Point point, Canvas& canvas);
  Rect pointBounds() const;

  std::vector<Point> points_;
  std::shared_ptr<const SelectionMask> before_;
};

// Lifts the selected pixels of the active layer (the whole layer without a selection) at mouse-down,
// moves them and the mask with the drag and commits one "Move" step at mouse-up. Pixels moved
// beyond the canvas are cut.
class MoveTool : public Tool {
 public:
  std::string name() const override { return "Move"; }
  bool mouseDownAt(Point point, Canvas& canvas) override;
  void mouseDraggedFrom(Point from, Point to, Canvas& canvas) override;
  void mouseUpAt(Point point, Canvas& canvas) override;
  // The lifted pixels and the selection go back where they were.
  bool cancelGestureInCanvas(Canvas& canvas) override;
};

}  // namespace vl
