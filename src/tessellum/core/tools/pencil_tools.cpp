/*
 * Implements pencil-style raster tools: a gesture turns each drag segment into pixel spans, clips
 * them to the canvas and selection, and gathers them in a coverage mask. Tools whose editsLive()
 * holds rewrite layer tiles as spans arrive, remember each touched tile's original, and register
 * one undo step at mouse-up; the others grow a preview path and paint the whole mask at commit.
 * Tools whose replacesStroke() holds rebuild the mask from the press point on every drag. The
 * eraser and brightness tools override applyLive with per-pixel edits, and the eraser also draws
 * its own hover outline.
 */
#include "tessellum/core/tools/pencil_tools.h"

#include <algorithm>
#include <map>

#include "tessellum/core/canvas.h"
#include "tessellum/core/guarded.h"
#include "tessellum/core/notifications.h"
#include "tessellum/core/pixel_ops.h"
#include "tessellum/core/tools/tool_support.h"

namespace vl {

namespace {

using stroke::Span;

// The eraser's hover outline: black at half alpha, one screen pixel wide.
constexpr Color kEraserOutline{0, 0, 0, 128};
constexpr double kOutlineWidth = 1.0;
// Brightness magnitudes are percentages of this, divided with rounding in adjusted.
constexpr std::int32_t kPercent = 100;

Rect footprintRect(const std::vector<Span>& spans) { return stroke::boundsOf(spans); }

}  // namespace

// ---- PencilTool ----

void PencilTool::setLineThickness(std::int32_t thickness) {
  thickness_ = std::clamp(thickness, kMinThickness, kMaxThickness);
}

std::vector<Span> PencilTool::segmentSpans(Point from, Point to, Size) const {
  return stroke::thickLine(from, to, thickness_);
}

// Any leftover gesture and other tools' state are ended first, so a press without a matching
// release cannot leave the previous layer or tile hold behind. Returns false when the canvas has
// no drawable layer.
bool PencilTool::mouseDownAt(Point point, Canvas& canvas) {
  endGesture();
  endOtherToolState(this, canvas);
  auto layer = tools::drawableLayer(canvas);
  if (!layer) return false;
  return detail::guarded([&] {
    active_ = true;
    layer_ = std::move(layer);
    // A live tool changes the layer as the stroke goes; a save meanwhile writes it as it was.
    if (editsLive()) canvas.holdCommittedTiles(*layer_);
    down_ = last_ = point;
    mask_ = std::make_unique<stroke::CoverageMask>(canvas.size());
    // One flag per mask tile, indexed row * columns + column as in editLayerLive, marking tiles
    // whose pre-gesture original is already saved.
    touched_.assign(std::size_t(mask_->columns()) * std::size_t(mask_->rows()), false);
    // A zero-length segment makes a plain click paint the press point.
    extend(point, point, canvas);
    return true;
  });
}

void PencilTool::mouseDraggedFrom(Point from, Point to, Canvas& canvas) {
  if (!active_) return;
  detail::guarded([&] { extend(from, to, canvas); });
}

void PencilTool::mouseUpAt(Point point, Canvas& canvas) {
  if (!active_) return;
  detail::guarded([&] {
    // A release away from the last drag point adds that final segment before commit; endGesture
    // then clears state whatever commit did.
    if (point != last_) extend(last_, point, canvas);
    commit(canvas);
  });
  endGesture();
}

bool PencilTool::cancelGestureInCanvas(Canvas& canvas) {
  if (!active_ || !replacesStroke()) return false;
  // Saved before endGesture clears it, so the last shape's area is redrawn without it.
  const Rect shown = shapeBounds_;
  endGesture();
  tools::postTemp(canvas, kCanvasLayerPixels, shown);
  return true;
}

void PencilTool::extend(Point from, Point to, Canvas& canvas) {
  const Size size = canvas.size();
  if (size != mask_->size()) return;  // the canvas was resized under the gesture
  const auto selection = canvas.selectionMask();
  // Stroke-replacing tools always draw from the press point, so each drag recomputes the whole
  // shape; the others draw only the new segment.
  const std::vector<Span> spans =
      stroke::clip(segmentSpans(replacesStroke() ? down_ : from, to, size), size, selection.get());
  last_ = to;
  if (replacesStroke()) {
    const Rect previous = shapeBounds_;
    mask_ = std::make_unique<stroke::CoverageMask>(size);
    for (const Span& s : spans) mask_->add(s, nullptr);
    path_ = Path::fromSpans(spans);
    shapeBounds_ = mask_->bounds();
    // The redraw covers the old and new bounds together, so the previous shape disappears.
    tools::postTemp(canvas, kCanvasLayerPixels, previous.unite(shapeBounds_));
    return;
  }
  std::vector<Span> fresh;
  // mask_->add collects into fresh what it hands back for each span. Live tools get both fresh and
  // the segment's full spans, while the others extend the path from fresh alone.
  for (const Span& s : spans) mask_->add(s, &fresh);
  if (editsLive()) {
    applyLive(canvas, fresh, spans);
  } else {
    for (const Span& s : fresh) path_.addRect(RectD{double(s.x0), double(s.y), double(s.x1 - s.x0), 1.0});
  }
  tools::postTemp(canvas, kCanvasLayerPixels, stroke::boundsOf(spans));
}

// The base tool makes no live change; subclasses supply the pixel operation.
void PencilTool::applyLive(Canvas&, const std::vector<Span>&, const std::vector<Span>&) {}

void PencilTool::editLayerLive(Canvas& canvas, const std::vector<Span>& spans,
                               const std::function<void(std::uint8_t*)>& op) {
  // Nothing is done for no spans, or once the layer belongs to a different canvas.
  if (spans.empty() || layer_->canvas().get() != &canvas) return;
  const TileTablePtr table = layer_->tiles();
  constexpr std::int32_t kSide = Tile::kSide;
  // This call's writable copies by tile index.
  std::map<std::size_t, std::shared_ptr<Tile>> copies;
  for (const Span& s : spans) {
    // Spans are split at tile edges: with a side of 64, a span from x 60 to 70 writes columns
    // 60..63 of tile 0 and 0..5 of tile 1.
    const std::int32_t row = s.y / kSide, iy = s.y % kSide;
    for (std::int32_t x = s.x0; x < s.x1;) {
      const std::int32_t column = x / kSide;
      const std::size_t index = std::size_t(row) * std::size_t(table->columns()) + std::size_t(column);
      auto& copy = copies[index];
      // Each tile is copied at most once per call; the first time in a gesture, its current
      // pointer is saved in originals_ for the undo step.
      if (!copy) {
        const TilePtr& old = table->tile(column, row);
        copy = old ? std::make_shared<Tile>(*old) : std::make_shared<Tile>();
        if (!touched_[index]) {
          touched_[index] = true;
          originals_.push_back({column, row, table->tile(column, row)});
        }
      }
      const std::int32_t end = std::min(s.x1, (column + 1) * kSide);
      std::uint8_t* p = copy->row(iy) + std::size_t(x % kSide) * 4;
      for (; x < end; ++x, p += 4) op(p);
    }
  }
  TileDiff diff;
  diff.reserve(copies.size());
  for (auto& [index, tile] : copies) {
    const auto column = std::int32_t(index % std::size_t(table->columns()));
    const auto row = std::int32_t(index / std::size_t(table->columns()));
    const std::int32_t w = std::min(kSide, table->size().width - column * kSide);
    const std::int32_t h = std::min(kSide, table->size().height - row * kSide);
    // Tiles whose valid part ends up transparent enter the diff as null.
    diff.push_back({column, row, TileTable::isTransparent(*tile, w, h) ? nullptr : TilePtr(std::move(tile))});
  }
  // The change is shown through showTransientTiles, not registered as an undo step; commit does
  // that from originals_.
  canvas.showTransientTiles(*layer_, applyTileDiff(*table, diff).first);
}

void PencilTool::commit(Canvas& canvas) {
  // Nothing is committed once the layer has moved to another canvas, or when the mask is empty.
  if (!layer_ || layer_->canvas().get() != &canvas || mask_->empty()) return;
  const Rect rect = mask_->bounds();
  if (editsLive()) {
    // Only the tiles the stroke really changed make the step.
    TileDiff undoDiff;
    for (const TilePatch& original : originals_) {
      const TilePtr& now = layer_->tiles()->tile(original.column, original.row);
      // Originals equal to the current tile by pointer or bytes are dropped, and if none remain no
      // undo step is registered.
      if (now == original.tile || (now && original.tile && now->bytes == original.tile->bytes)) continue;
      undoDiff.push_back(original);
    }
    if (undoDiff.empty()) return;
    tools::registerTilesStep(canvas, layer_, std::move(undoDiff), rect, actionName());
    tools::postLayerChanged(canvas, layer_, rect);
    return;
  }
  // Non-live tools paint the whole mask in one pass, with the colour and blend flag captured by
  // value.
  const Color c = color();
  const bool blends = blends_;
  TileDiff diff = tools::paintMasked(*layer_->tiles(), *mask_,
                                     [c, blends](std::uint8_t* p) { pixel::paintStroke(p, c.r, c.g, c.b, c.a, blends); });
  // The colour is reported as used only when commitTiles succeeds and the tool opts in.
  if (tools::commitTiles(canvas, layer_, diff, rect, actionName()) && reportsColorUsed()) {
    detail::notifyColorUsed(canvas, c);
  }
}

void PencilTool::endGesture() {
  // Releases the hold taken in mouseDownAt under the same editsLive() test; with no gesture layer_
  // is null and only the reset runs.
  if (layer_ && editsLive()) {
    if (auto canvas = layer_->canvas()) canvas->releaseCommittedTiles(*layer_);
  }
  active_ = false;
  layer_.reset();
  mask_.reset();
  path_ = Path();
  shapeBounds_ = Rect{};
  originals_.clear();
  touched_.clear();
}

std::optional<Path> PencilTool::path() const {
  // Only non-live tools in a gesture expose a preview path.
  if (!active_ || editsLive()) return std::nullopt;
  return path_;
}

std::shared_ptr<const stroke::CoverageMask> PencilTool::strokeCoverage() const {
  if (!active_ || editsLive() || !mask_) return nullptr;
  // Returns a copy, so later drags do not change what the caller holds.
  return std::make_shared<const stroke::CoverageMask>(*mask_);
}

Color PencilTool::colorForCanvas(const Canvas&, Rect* pointBox) const {
  // pointBox receives the stroke's bounds during a gesture, else an empty rect.
  if (pointBox) *pointBox = active_ && mask_ ? mask_->bounds() : Rect{};
  return color();
}

std::vector<Span> PencilTool::hoverFootprint(const Canvas& canvas) const {
  // kNoPoint means no hover position; the footprint is a zero-length thick line clipped to the
  // canvas but not to the selection.
  if (hover_ == kNoPoint) return {};
  return stroke::clip(stroke::thickLine(hover_, hover_, thickness_), canvas.size(), nullptr);
}

void PencilTool::mouseMovedTo(Point point, Canvas& canvas) {
  if (!showsHover()) return;
  detail::guarded([&] {
    // Both old and new footprints are redrawn, so the previous hover is erased.
    const Rect before = footprintRect(hoverFootprint(canvas));
    hover_ = point;
    tools::postTemp(canvas, kCanvasLayerPreview, before.unite(footprintRect(hoverFootprint(canvas))));
  });
}

void PencilTool::drawInContext(Context& context, std::int32_t scale, Canvas& canvas) {
  // A scale below 1 draws nothing.
  if (!showsHover() || scale < 1) return;
  detail::guarded([&] {
    const auto footprint = hoverFootprint(canvas);
    if (!footprint.empty()) drawHover(context, scale, footprint);
  });
}

void PencilTool::drawHover(Context& context, std::int32_t scale, const std::vector<Span>& footprint) {
  Color c = color();
  // The hover fill uses half the colour's alpha; 255 becomes 127.
  c.a = static_cast<std::uint8_t>(c.a / 2);
  context.saveGState();
  context.setFillColor(c);
  for (const Span& s : footprint) {
    context.fillRect(RectD{double(s.x0) * scale, double(s.y) * scale, double(s.x1 - s.x0) * scale, double(scale)});
  }
  context.restoreGState();
}

// ---- EraserTool ----

void EraserTool::applyLive(Canvas& canvas, const std::vector<Span>& fresh, const std::vector<Span>&) {
  // Clears all four bytes of each fresh pixel; the full segment spans are ignored.
  editLayerLive(canvas, fresh, [](std::uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 0; });
}

// covers scans every span, so each pixel's top and bottom edge check costs one pass over the
// footprint.
void EraserTool::drawHover(Context& context, std::int32_t scale, const std::vector<Span>& footprint) {
  const auto covers = [&](std::int32_t x, std::int32_t y) {
    for (const Span& s : footprint) {
      if (s.y == y && x >= s.x0 && x < s.x1) return true;
    }
    return false;
  };
  context.saveGState();
  context.setFillColor(kEraserOutline);
  const double k = scale, line = kOutlineWidth;
  for (const Span& s : footprint) {
    // The left and right ends of each run, and the top and bottom edges not shared with a row.
    context.fillRect(RectD{s.x0 * k, s.y * k, line, k});
    context.fillRect(RectD{s.x1 * k - line, s.y * k, line, k});
    for (std::int32_t x = s.x0; x < s.x1; ++x) {
      // A horizontal edge is drawn only where the neighbouring row has no covered pixel at that
      // column.
      if (!covers(x, s.y - 1)) context.fillRect(RectD{x * k, s.y * k, k, line});
      if (!covers(x, s.y + 1)) context.fillRect(RectD{x * k, (s.y + 1) * k - line, k, line});
    }
  }
  context.restoreGState();
}

// ---- LineTool ----

std::vector<Span> LineTool::segmentSpans(Point from, Point to, Size) const {
  return stroke::thickLine(from, to, thickness_);
}

// ---- Shapes ----

void ShapeTool::setBorderWidth(std::int32_t width) { border_ = std::clamp(width, kMinBorder, kMaxBorder); }

std::vector<Span> ShapeTool::segmentSpans(Point from, Point to, Size canvasSize) const {
  // The two points span a rectangle, and the canvas height is passed on as the row limit.
  return shapeSpans(stroke::rectBetween(from, to), canvasSize.height);
}

std::vector<Span> RectangleTool::shapeSpans(Rect rect, std::int32_t rowLimit) const {
  return stroke::rectangleShape(rect, border_, fill_, rowLimit);
}

std::vector<Span> EllipseTool::shapeSpans(Rect rect, std::int32_t rowLimit) const {
  return stroke::ellipseShape(rect, border_, fill_, rowLimit);
}

// ---- BrightnessTool ----

std::shared_ptr<BrightnessTool> BrightnessTool::initWithMode(std::int32_t mode, bool applyOnlyOncePerPixel) {
  // Modes other than kLighten and kDarken give null.
  if (mode != kLighten && mode != kDarken) return nullptr;
  return detail::guarded([&] { return std::make_shared<BrightnessTool>(mode, applyOnlyOncePerPixel); });
}

void BrightnessTool::setMagnitude(std::int32_t magnitude) {
  magnitude_ = std::clamp(magnitude, kMinMagnitude, kMaxMagnitude);
}

std::uint8_t BrightnessTool::adjusted(std::uint8_t channel, std::int32_t mode, std::int32_t magnitude) {
  // Magnitude is clamped again because callers can use this directly. Any mode other than kLighten
  // darkens: channel 100 at 50 lightens to 100 + (155 * 50 + 50) / 100 = 178 and darkens to (100 *
  // 50 + 50) / 100 = 50.
  const std::int32_t m = std::clamp(magnitude, kMinMagnitude, kMaxMagnitude);
  const std::int32_t c = channel;
  const std::int32_t half = kPercent / 2;
  if (mode == kLighten) return static_cast<std::uint8_t>(c + ((255 - c) * m + half) / kPercent);
  return static_cast<std::uint8_t>((c * (kPercent - m) + half) / kPercent);
}

void BrightnessTool::applyLive(Canvas& canvas, const std::vector<Span>& fresh, const std::vector<Span>& all) {
  const std::int32_t mode = mode_, m = magnitude_;
  // once_ picks the fresh spans or every span of the segment, so without it pixels under
  // overlapping segments are adjusted again.
  editLayerLive(canvas, once_ ? fresh : all, [mode, m](std::uint8_t* p) {
    // Fully transparent pixels are left alone, and alpha is never changed.
    if (p[3] == 0) return;
    for (int i = 0; i < 3; ++i) p[i] = adjusted(p[i], mode, m);
  });
}

}  // namespace vl
