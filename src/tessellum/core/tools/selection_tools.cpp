/*
 * Implements the rectangle, magic wand, lasso and move tools. The rectangle and the lasso save the
 * selection mask at the press and, at the release, register one undo step that restores it, and
 * only if the mask changed; the rectangle changes the selection live while dragging, whereas the
 * lasso only posts preview redraws until the release. The magic wand replaces the selection with
 * RegionMatching's region. The move tool builds a MoveState, which it keeps as the canvas's tool
 * state from the press onward: each drag shows the lifted pixels placed at an offset, and the
 * release commits one undo step, while cancel restores the layer and the mask.
 */
#include "tessellum/core/tools/selection_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/notification_center.h"
#include "platform/undo_manager.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/guarded.h"
#include "tessellum/core/notifications.h"
#include "tessellum/core/tools/mask_ops.h"
#include "tessellum/core/tools/tool_support.h"

namespace vl {

namespace {

constexpr const char* kSelectAction = "Select";
constexpr const char* kMagicWandAction = "Magic Wand";
constexpr const char* kLassoAction = "Lasso";
constexpr const char* kMoveAction = "Move";

// With a size, adds it under SelectionSizeKey; the tools pass nullopt at the mouse-up to post
// without a size.
void postTransient(const Canvas& canvas, std::optional<Size> size) {
  platform::UserInfo info;
  if (size) info[SelectionSizeKey] = valueWithSize(*size);
  platform::NotificationCenter::defaultCenter().post(TransientSelectionChangedNotificationName, &canvas, std::move(info));
}


// Includes both corners: (3,1) and (1,4) give origin (1,1) and size 3x4, and a single point gives
// 1x1.
Rect inclusiveRect(Point a, Point b) {
  const std::int32_t x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return Rect{{x, y}, {std::abs(a.x - b.x) + 1, std::abs(a.y - b.y) + 1}};
}

}  // namespace

// ---- Rectangle ----

bool RectangularSelectionTool::mouseDownAt(Point point, Canvas& canvas) {
  endOtherToolState(this, canvas);
  anchor_ = point;
  band_ = inclusiveRect(point, point);
  dragging_ = true;
  moved_ = false;
  // Saved as the mask that the mouse-up's Select step restores.
  before_ = canvas.selectionMask();
  return true;
}

void RectangularSelectionTool::mouseDraggedFrom(Point, Point to, Canvas& canvas) {
  // Ignores drags with no press under way.
  if (!dragging_) return;
  moved_ = true;
  band_ = inclusiveRect(anchor_, to);
  // Each drag replaces the selection with the full band; no undo step is registered until the
  // mouse-up.
  detail::guarded([&] { canvas.changeSelection(masks::fromRect(canvas.size(), band_)); });
  postTransient(canvas, band_.size);
}

void RectangularSelectionTool::mouseUpAt(Point, Canvas& canvas) {
  if (!dragging_) return;
  dragging_ = false;
  // A plain click returns before the size-less transient post and before any Select step.
  if (!moved_) {
    canvas.deselect();
    return;
  }
  postTransient(canvas, std::nullopt);
  // Registers no step when the drag ended on the same mask as before.
  if (!masks::sameSelection(canvas.selectionMask().get(), before_.get())) canvas.registerSelectionStep(before_, kSelectAction);
  before_ = nullptr;
}

Path RectangularSelectionTool::previewPath(std::int32_t scale) const {
  const Rect band = rubberBand();
  // Treats a scale below 1 as having nothing to draw.
  if (band.isEmpty() || scale < 1) return Path{};
  // Half a point in from the band's edge: the line's centre over the outermost screen pixels.
  const double k = scale, half = tools::kPreviewLineWidth / 2;
  // For a band at (2,3) of size 4x1 at scale 2 with line width w, the rect is x = 4 + w/2, width 8
  // - w, so the stroke stays inside the band's screen pixels.
  return Path::withRect(RectD{band.origin.x * k + half, band.origin.y * k + half, band.size.width * k - 2 * half,
                              band.size.height * k - 2 * half});
}

void RectangularSelectionTool::drawInContext(Context& context, std::int32_t scale, Canvas&) {
  detail::guarded([&] { tools::strokePreview(context, previewPath(scale)); });
}

// ---- Magic wand ----

bool MagicWandTool::mouseDownAt(Point point, Canvas& canvas) {
  // Checked before endOtherToolState, so a refused click leaves other tools' state alone.
  if (!Rect{{0, 0}, canvas.size()}.contains(point)) return false;
  endOtherToolState(this, canvas);
  detail::guarded([&] {
    auto layer = canvas.activeLayer();
    // Without a layer or a region, the selection stays as it is, but the press still answers true.
    if (!layer) return;
    // Passes no selection limit, so the wand matches over the whole canvas whatever is selected.
    const fill::Region region = matchingRegion(canvas, *layer, point, nullptr);
    if (!region) return;
    canvas.setSelection(masks::fromRegion(region), kMagicWandAction);
  });
  return true;
}

// ---- Lasso ----

bool LassoTool::mouseDownAt(Point point, Canvas& canvas) {
  endOtherToolState(this, canvas);
  points_.clear();
  // Saves the press-time mask; the press point becomes the polygon's first vertex.
  before_ = canvas.selectionMask();
  add(point, canvas);
  return true;
}

void LassoTool::mouseDraggedFrom(Point, Point to, Canvas& canvas) { add(to, canvas); }

void LassoTool::add(Point point, Canvas& canvas) {
  const Rect old = pointBounds();
  points_.push_back(point);
  const Rect now = pointBounds();
  // Redraws the union of the old and new bounds; on the first point the old bounds are empty.
  tools::postTemp(canvas, kCanvasLayerPreview, old.unite(now));
  postTransient(canvas, now.size);
}

Rect LassoTool::pointBounds() const {
  if (points_.empty()) return Rect{};
  Point lo = points_.front(), hi = points_.front();
  for (const Point p : points_) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
  }
  return inclusiveRect(lo, hi);
}

void LassoTool::mouseUpAt(Point point, Canvas& canvas) {
  if (points_.empty()) return;
  // Appends the release point unless it repeats the last one; the closing edge runs from it back
  // to the first point.
  if (points_.back() != point) points_.push_back(point);
  const Rect drawn = pointBounds();
  // Counts distinct points after a row-major sort and unique; a click without movement leaves one
  // point, so the mask stays null.
  std::vector<Point> distinct = points_;
  std::sort(distinct.begin(), distinct.end(), [](Point a, Point b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::shared_ptr<const SelectionMask> mask;
  // Builds the mask from points_ in drawing order; the sorted copy only serves the count.
  if (distinct.size() >= 3) mask = detail::guarded([&] { return maskOfPolygon(canvas.size(), points_); });
  // Clears the points first, so the redraw of the drawn area shows no preview.
  points_.clear();
  tools::postTemp(canvas, kCanvasLayerPreview, drawn);
  postTransient(canvas, std::nullopt);
  // Moves out of before_, so the member is null even on the early return below.
  auto before = std::move(before_);
  mask = masks::nonEmpty(std::move(mask));
  if (masks::sameSelection(mask.get(), canvas.selectionMask().get())) return;
  canvas.changeSelection(mask);
  // The step restores the mask from the press.
  canvas.registerSelectionStep(before, kLassoAction);
}

Path LassoTool::previewPath(std::int32_t scale) const {
  Path path;
  if (points_.empty() || scale < 1) return path;
  const double k = scale;
  const auto centre = [k](Point p) { return PointD{(p.x + 0.5) * k, (p.y + 0.5) * k}; };
  // Draws a lone point as a zero-length segment, so it is still stroked.
  if (points_.size() == 1) {
    path.addPolygon({centre(points_.front()), centre(points_.front())});
    return path;
  }
  // n points give n - 1 segments; the closing edge is not drawn.
  for (std::size_t i = 1; i < points_.size(); ++i) path.addPolygon({centre(points_[i - 1]), centre(points_[i])});
  return path;
}

void LassoTool::drawInContext(Context& context, std::int32_t scale, Canvas&) {
  detail::guarded([&] { tools::strokePreview(context, previewPath(scale)); });
}

std::shared_ptr<const SelectionMask> LassoTool::maskOfPolygon(Size size, const std::vector<Point>& polygon) {
  if (polygon.size() < 3 || !isValidCanvasSize(size)) return nullptr;
  std::int32_t minY = polygon.front().y, maxY = polygon.front().y;
  for (const Point p : polygon) minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  // Limits rows to the canvas; a polygon wholly above or below it makes minY > maxY, which gives
  // null.
  minY = std::max(minY, 0);
  maxY = std::min(maxY, size.height - 1);
  if (minY > maxY) return nullptr;
  // For each row the spans [x0, x1) of pixel centres with a nonzero winding number.
  std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> spans(std::size_t(maxY - minY + 1));
  std::vector<std::pair<double, int>> crossings;
  for (std::int32_t y = minY; y <= maxY; ++y) {
    // Tests each row at its pixel centre; y + 0.5 never equals an integer vertex y, so no crossing
    // falls exactly on a vertex.
    const double yc = y + 0.5;
    crossings.clear();
    for (std::size_t i = 0; i < polygon.size(); ++i) {
      const Point a = polygon[i], b = polygon[(i + 1) % polygon.size()];
      if (a.y == b.y) continue;
      // Downward edges count +1 and upward ones -1; their running sum along the row is the winding
      // number.
      const int dir = a.y < b.y ? 1 : -1;
      const double lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
      if (yc < lo || yc >= hi) continue;
      // Finds the crossing's x by linear interpolation: the edge (0,0) to (4,4) at row 1 (yc =
      // 1.5) crosses at x = 1.5.
      crossings.push_back({a.x + (yc - a.y) * (double(b.x) - a.x) / (double(b.y) - a.y), dir});
    }
    std::sort(crossings.begin(), crossings.end());
    int winding = 0;
    // After adding crossing i, a nonzero sum means the stretch up to crossing i + 1 is inside;
    // where loops wind the same way, the sum stays nonzero, as with 2.
    for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
      winding += crossings[i].second;
      if (winding == 0) continue;
      // Pixel centres x + 0.5 inside [crossing i, crossing i + 1).
      // Clamped as doubles: far-off points must not overflow the conversion.
      const auto column = [&](double at) {
        // Returns the first column whose centre is at or right of `at`: 1.5 gives 1 and 1.6 gives
        // 2; a result of width reaches past the last column.
        return std::int32_t(std::clamp(std::ceil(at - 0.5), 0.0, double(size.width)));
      };
      const std::int32_t x0 = column(crossings[i].first), x1 = column(crossings[i + 1].first);
      // A stretch between two neighbouring centres holds no centre and adds no span.
      if (x0 < x1) spans[std::size_t(y - minY)].push_back({x0, x1});
    }
  }
  return masks::fromPredicate(size, [&](std::int32_t x, std::int32_t y) {
    if (y < minY || y > maxY) return false;
    for (const auto& [x0, x1] : spans[std::size_t(y - minY)]) {
      if (x >= x0 && x < x1) return true;
    }
    return false;
  });
}

// ---- Move ----

namespace {

// Puts `tiles` and `mask` back as one step, registering the way back the same way.
void registerMoveStep(Canvas& canvas, const std::shared_ptr<Layer>& layer, TileTablePtr tiles,
                      std::shared_ptr<const SelectionMask> mask, Rect rect) {
  // Holds the canvas weakly, so the undo closure does not keep it alive; the layer is held
  // strongly.
  std::weak_ptr<Canvas> weakCanvas = canvas.weak_from_this();
  registerUndoStep(&canvas, canvas.undoManager(), kMoveAction,
                   [weakCanvas, layer, tiles, mask, rect](platform::UndoManager& um) {
                     auto c = weakCanvas.lock();
                     // Fails the action if the canvas is gone, the layer belongs to another
                     // canvas, or the saved tiles no longer match the canvas size.
                     if (!c || layer->canvas() != c || tiles->size() != c->size()) return um.failCurrentAction();
                     // Captures the current tiles and mask before replacing them, so that the
                     // nested registration can restore them in turn; each undo or redo registers
                     // the opposite step.
                     auto currentTiles = layer->tiles();
                     auto currentMask = c->selectionMask();
                     if (!c->replaceLayerTiles(*layer, tiles)) return um.failCurrentAction();
                     registerMoveStep(*c, layer, currentTiles, currentMask, rect);
                     tools::postLayerChanged(*c, layer, rect);
                     // Puts the selection back after the tiles and the layer notification.
                     c->changeSelection(mask);
                   });
}

// base is the original table with the selected pixels cleared, and lifted holds only the selected
// pixels; each placement draws lifted over base at the offset. done makes commit and cancel run at
// most once between them.
class MoveState : public ToolState {
 public:
  const Tool* tool() const override { return owner; }
  void end(Canvas& canvas) override { commit(canvas); }
  // Counts as under way until commit or cancel runs.
  bool isGestureUnderWay() const override { return !done; }

  // Writes the lifted pixels at the offset over the base; answers the area touched.
  Rect place(Canvas& canvas, Point next) {
    // Returns the old and new placed rects united, so both the vacated area and the newly covered
    // area redraw: for bounds (2,2,3x3) moved from offset (0,0) to (4,0), the result is (2,2,7x3).
    const Rect before = moved();
    offset = next;
    auto table = masks::placedOver(*base, *lifted, offset);
    if (table) canvas.showTransientTiles(*layer, std::move(table));
    // Moves the mask with the pixels only when a selection existed at the press.
    if (maskBefore) canvas.changeSelection(masks::translated(*maskBefore, offset));
    return before.unite(moved());
  }

  void commit(Canvas& canvas) {
    if (done) return;
    done = true;
    // Releases the hold taken at the mouse-down before any early return.
    canvas.releaseCommittedTiles(*layer);
    // Writes nothing if the layer is no longer on this canvas.
    if (layer->canvas().get() != &canvas) return;
    // A zero offset registers no step and posts no change.
    if (offset == Point{0, 0}) {
      // Nothing moved: the layer holds its original table again.
      canvas.replaceLayerTiles(*layer, original);
      return;
    }
    // Covers both the source and the destination of the lifted pixels, clipped to the canvas.
    const Rect rect = liftedBounds.unite(moved()).intersect(Rect{{0, 0}, canvas.size()});
    registerMoveStep(canvas, layer, original, maskBefore, rect);
    tools::postLayerChanged(canvas, layer, rect);
  }

  // Puts the layer and the selection back as they were at the press.
  void cancel(Canvas& canvas) {
    if (done) return;
    done = true;
    canvas.releaseCommittedTiles(*layer);
    if (layer->canvas().get() != &canvas) return;
    // Computes the area before the tiles are replaced; cancel registers no undo step.
    const Rect touched = liftedBounds.unite(moved()).intersect(Rect{{0, 0}, canvas.size()});
    canvas.replaceLayerTiles(*layer, original);
    if (maskBefore) canvas.changeSelection(maskBefore);
    tools::postTemp(canvas, kCanvasLayerPixels, touched);
  }

  Rect moved() const {
    return Rect{{liftedBounds.origin.x + offset.x, liftedBounds.origin.y + offset.y}, liftedBounds.size};
  }

  const Tool* owner = nullptr;
  std::shared_ptr<Layer> layer;
  TileTablePtr original, base, lifted;
  std::shared_ptr<const SelectionMask> maskBefore;
  Rect liftedBounds;
  // start is the press point, and offset is the drag point minus start.
  Point offset{0, 0}, start{0, 0};
  bool done = false;
};

}  // namespace

bool MoveTool::mouseDownAt(Point point, Canvas& canvas) {
  endOtherToolState(this, canvas);
  // Detaches any pending tool state before ending it, as the mouse-up and cancel below also do.
  if (auto pending = canvas.toolState()) {
    canvas.setToolState(nullptr);
    pending->end(canvas);
  }
  auto layer = tools::drawableLayer(canvas);
  if (!layer) return false;
  return detail::guarded([&] {
    auto state = std::make_shared<MoveState>();
    state->owner = this;
    state->layer = layer;
    state->original = layer->tiles();
    // Treats an empty selection as none; without one, the whole canvas is lifted.
    state->maskBefore = masks::nonEmpty(canvas.selectionMask());
    auto mask = state->maskBefore ? state->maskBefore : masks::full(canvas.size());
    if (!mask) return false;
    state->lifted = masks::keepSelected(*state->original, *mask);
    auto cleared = masks::paintSelected(*state->original, *mask, [](std::uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 0; });
    state->base = applyTileDiff(*state->original, cleared).first;
    // Either table missing answers false, before any hold is taken or any state is set.
    if (!state->lifted || !state->base) return false;
    state->liftedBounds = masks::bounds(*mask);
    state->start = point;
    // The layer shows the move as it is dragged; a save meanwhile writes it as it was.
    canvas.holdCommittedTiles(*layer);
    // Sets the state last, so drags only find one that is complete.
    canvas.setToolState(state);
    return true;
  });
}

void MoveTool::mouseDraggedFrom(Point, Point to, Canvas& canvas) {
  auto state = std::dynamic_pointer_cast<MoveState>(canvas.toolState());
  // Ignores states that belong to other tools or other move tools.
  if (!state || state->owner != this) return;
  detail::guarded([&] {
    // A press at (10,10) dragged to (13,8) places the pixels at offset (3,-2).
    const Rect touched = state->place(canvas, Point{to.x - state->start.x, to.y - state->start.y});
    // Clipped, because the offset can carry pixels beyond the canvas.
    tools::postTemp(canvas, kCanvasLayerPixels, touched.intersect(Rect{{0, 0}, canvas.size()}));
  });
}

void MoveTool::mouseUpAt(Point, Canvas& canvas) {
  auto state = std::dynamic_pointer_cast<MoveState>(canvas.toolState());
  if (!state || state->owner != this) return;
  canvas.setToolState(nullptr);
  detail::guarded([&] { state->commit(canvas); });
}

bool MoveTool::cancelGestureInCanvas(Canvas& canvas) {
  auto state = std::dynamic_pointer_cast<MoveState>(canvas.toolState());
  // False when no move of this tool is under way.
  if (!state || state->owner != this) return false;
  canvas.setToolState(nullptr);
  detail::guarded([&] { state->cancel(canvas); });
  return true;
}

}  // namespace vl
