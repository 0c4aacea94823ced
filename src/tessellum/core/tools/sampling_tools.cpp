/*
 * Implements the flood fill and the eyedropper. RegionMatching keeps a tolerance, a contiguity
 * flag and a sampling mode, and finds a matching region either in the active layer's tiles or in a
 * merged image of the canvas, within the selection. FillTool finds that region at the click, fills
 * it on the drawable layer, commits the changed tiles as one "Fill" step, and reports the colour
 * as used only when the commit succeeds. EyedropperTool reads one pixel from the active layer or
 * from the composite on each press and drag and passes it to its delegate.
 */
#include "tessellum/core/tools/sampling_tools.h"

#include <algorithm>

#include "tessellum/core/canvas.h"
#include "tessellum/core/guarded.h"
#include "tessellum/core/render.h"
#include "tessellum/core/tools/flood_fill.h"
#include "tessellum/core/tools/tool_support.h"

namespace vl {

namespace {
constexpr const char* kFillAction = "Fill";
constexpr std::int32_t kPickButton = 0;
}  // namespace

void RegionMatching::setTolerance(std::int32_t tolerance) {
  tolerance_ = std::clamp(tolerance, kMinTolerance, kMaxTolerance);
}

void RegionMatching::setSamplingMode(std::int32_t mode) {
  // Any other value is ignored, and the previous mode stays.
  if (mode == kSampleActiveLayer || mode == kSampleMerged) samplingMode_ = mode;
}

fill::Region RegionMatching::matchingRegion(const Canvas& canvas, const Layer& layer, Point point,
                                            const SelectionMask* selection) const {
  const fill::Options options{tolerance_, contiguous_};
  if (samplingMode_ == kSampleMerged) {
    auto merged = canvas.createImageRep();
    // Without a merged image the region is empty, so nothing is filled.
    if (!merged) return {};
    return fill::findRegion(*merged, point, options, selection);
  }
  return fill::findRegion(*layer.tiles(), point, options, selection);
}

bool FillTool::mouseDownAt(Point point, Canvas& canvas) {
  endOtherToolState(this, canvas);
  // A click outside the canvas is refused before any layer or selection is looked at.
  if (!Rect{{0, 0}, canvas.size()}.contains(point)) return false;
  auto layer = tools::drawableLayer(canvas);
  // No drawable layer, as with a hidden layer, refuses the press.
  if (!layer) return false;
  detail::guarded([&] {
    const auto selection = canvas.selectionMask();
    const fill::Region region = matchingRegion(canvas, *layer, point, selection.get());
    // An empty region changes nothing, yet the press still counts as handled.
    if (!region) return;
    const Color c = color();
    const TileDiff diff = tools::fillMasked(*layer->tiles(), region, c);
    // The colour counts as used only when commitTiles reports that a step was committed.
    if (tools::commitTiles(canvas, layer, diff, region.bounds, kFillAction)) detail::notifyColorUsed(canvas, c);
  });
  return true;
}

void EyedropperTool::setColorSource(std::int32_t source) {
  // Unknown sources are ignored, as with the sampling mode.
  if (source == kSourceActiveLayer || source == kSourceComposite) source_ = source;
}

bool EyedropperTool::mouseDownAt(Point point, Canvas& canvas) { return pick(point, canvas); }

// Picks again at every drag point, so the colour follows the pointer.
void EyedropperTool::mouseDraggedFrom(Point, Point to, Canvas& canvas) { pick(to, canvas); }

bool EyedropperTool::pick(Point point, const Canvas& canvas) {
  if (!Rect{{0, 0}, canvas.size()}.contains(point)) return false;
  return detail::guarded([&] {
    Color picked;
    if (source_ == kSourceActiveLayer) {
      auto layer = canvas.activeLayer();
      if (!layer) return false;
      picked = layer->pixel(point.x, point.y);
    } else {
      // Only the one pixel is composited.
      auto snapshot = canvas.canvasForDrawing();
      if (!snapshot) return false;
      std::uint8_t px[4] = {};
      // Composites just the one-pixel rectangle into a 4-byte buffer with a row stride of 4.
      if (!compositeRegion(snapshot->size(), snapshot->layers(), Rect{point, {1, 1}}, px, 4)) return false;
      picked = Color{px[0], px[1], px[2], px[3]};
    }
    // If the delegate is gone, nothing is reported, but the pick still returns true.
    if (auto delegate = delegate_.lock()) delegate->eyedropperToolDidPickColor(picked, kPickButton);
    return true;
  });
}

}  // namespace vl
