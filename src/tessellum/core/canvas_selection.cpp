// The selection commands of the canvas, and the pixel clipboard. Main thread.
#include <algorithm>
#include <cmath>

#include "platform/notification_center.h"
#include "platform/pasteboard.h"
#include "platform/undo_manager.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/guarded.h"
#include "tessellum/core/image_codecs.h"
#include "tessellum/core/notifications.h"
#include "tessellum/core/tools/mask_ops.h"
#include "tessellum/core/tools/tool.h"
#include "tessellum/core/tools/tool_support.h"

namespace vl {

namespace {

// Undo action names for the commands below; the tests compare undo names against these exact
// strings.
constexpr const char* kSelectAllAction = "Select All";
constexpr const char* kDeselectAction = "Deselect";
constexpr const char* kInvertAction = "Invert Selection";
constexpr const char* kReselectAction = "Reselect";
constexpr const char* kPasteAction = "Paste";
constexpr const char* kDeleteAction = "Delete";
constexpr const char* kPromoteAction = "Promote to Layer";
constexpr const char* kCropAction = "Crop";
constexpr const char* kFillAction = "Fill Selection";
constexpr const char* kStrokeAction = "Stroke Selection";

// The mask notification is posted on every change, and the status one only when the canvas goes
// between having and not having a selection.
void postSelectionChange(const Canvas& canvas, bool statusFlipped) {
  auto& center = platform::NotificationCenter::defaultCenter();
  center.post(SelectionMaskChangedNotificationName, &canvas);
  if (statusFlipped) center.post(CanvasSelectionStatusChangedNotificationName, &canvas);
}

// Runs `body` as one undo group named `actionName` (the steps it registers nest inside).
template <typename F>
void inOneStep(const std::shared_ptr<platform::UndoManager>& um, const char* actionName, F body) {
  // Grouping happens only when an undo manager is recording; otherwise `body` runs on its own. The
  // action is named only when no undo or redo is being replayed.
  const bool grouping = um && um->isUndoRegistrationEnabled();
  if (grouping) um->beginUndoGrouping();
  body();
  if (grouping) {
    if (!um->isUndoing() && !um->isRedoing()) um->setActionName(actionName);
    um->endUndoGrouping();
  }
}

// The selected pixels as a PNG on the general pasteboard.
void copyImage(const std::shared_ptr<const Image>& image) {
  // If codecs are missing, the image is null or encoding fails, the pasteboard is left as it was.
  auto codecs = ImageCodecs::installed();
  if (!codecs || !image) return;
  auto png = codecs->encodePNG(*image);
  if (png) platform::Pasteboard::general()->setImagePNG(std::move(*png));
}

}  // namespace

bool Canvas::hasSelection() const {
  // Masks put in place from outside the commands may be empty.
  auto mask = selectionMask();
  return mask && !mask->isEmpty();
}

Rect Canvas::selectionBounds() const {
  auto mask = selectionMask();
  return mask ? masks::bounds(*mask) : Rect{};
}

// Ignored while snapshot_ is set, and a mask of the wrong size is dropped, which leaves the old
// selection in place. Registers no undo step (setSelection does that), and a pointer-equal mask
// posts nothing.
void Canvas::changeSelection(std::shared_ptr<const SelectionMask> mask) {
  if (snapshot_) return;
  mask = masks::nonEmpty(std::move(mask));
  if (mask && mask->size() != size_) return;
  auto old = selectionMask();
  if (old == mask) return;
  const bool had = old && !old->isEmpty();
  replaceSelectionMask(mask);
  // `had` is judged on content and the new side on the pointer after masks::nonEmpty. So going
  // from the corner mask to its inverse posts only the mask notification.
  postSelectionChange(*this, had != bool(mask));
}

void Canvas::registerSelectionStep(std::shared_ptr<const SelectionMask> before, const char* actionName) {
  // A non-null previous mask is remembered for reselect, which is why deselect followed by
  // reselect brings it back.
  if (before) lastSelection_ = before;
  std::weak_ptr<Canvas> weakCanvas = weak_from_this();
  // The closure holds the canvas weakly so the undo stack does not keep it alive, and it fails the
  // action if the canvas is gone. Undoing restores `before` and registers the mask it replaced in
  // the same way; that registration is the redo, and it also updates the reselect memory.
  registerUndoStep(this, undoManager(), actionName, [weakCanvas, before, actionName](platform::UndoManager& um) {
    auto c = weakCanvas.lock();
    if (!c) return um.failCurrentAction();
    auto current = c->selectionMask();
    c->changeSelection(before);
    c->registerSelectionStep(current, actionName);
  });
}

void Canvas::setSelection(std::shared_ptr<const SelectionMask> mask, const char* actionName) {
  auto old = selectionMask();
  mask = masks::nonEmpty(std::move(mask));
  // A change to an equal selection registers and posts nothing, so running select all twice leaves
  // a single step.
  if (masks::sameSelection(old.get(), mask.get())) return;
  changeSelection(mask);
  registerSelectionStep(old, actionName);
}

void Canvas::selectAll() {
  endPendingToolState(*this);
  detail::guarded([&] { setSelection(masks::full(size()), kSelectAllAction); });
}

void Canvas::deselect() {
  // With nothing to clear, this returns before ending any pending tool state.
  if (!hasSelection()) return;
  endPendingToolState(*this);
  setSelection(nullptr, kDeselectAction);
}

void Canvas::invertSelection() {
  endPendingToolState(*this);
  detail::guarded([&] {
    auto mask = masks::nonEmpty(selectionMask());
    // With no selection, inverting selects the whole canvas.
    setSelection(mask ? masks::inverted(*mask) : masks::full(size()), kInvertAction);
  });
}

void Canvas::reselect() {
  auto last = lastSelection_;
  // Nothing happens if nothing is remembered, if the remembered mask has another size (as after a
  // crop), or if it is already the current mask.
  if (!last || last->size() != size() || last == selectionMask()) return;
  endPendingToolState(*this);
  setSelection(last, kReselectAction);
}

void Canvas::copySelection() {
  endPendingToolState(*this);
  detail::guarded([&] {
    auto layer = activeLayer();
    if (!layer) return;
    auto mask = masks::nonEmpty(selectionMask());
    // Without a selection the copy covers the whole active layer; with one it covers the mask's
    // bounds, and the mask is passed along for cropping.
    const Rect rect = mask ? masks::bounds(*mask) : Rect{{0, 0}, size()};
    copyImage(masks::cropped(*layer->tiles(), rect, mask.get()));
  });
}

void Canvas::copyMergedSelection() {
  endPendingToolState(*this);
  detail::guarded([&] {
    // The composite of all layers is turned into a tile table so it goes through the same crop as
    // copySelection.
    auto merged = createImageRep();
    if (!merged) return;
    auto table = TileTable::fromImage(*merged);
    if (!table) return;
    auto mask = masks::nonEmpty(selectionMask());
    const Rect rect = mask ? masks::bounds(*mask) : Rect{{0, 0}, size()};
    copyImage(masks::cropped(*table, rect, mask.get()));
  });
}

void Canvas::pasteWithHandler(std::function<bool()> shouldScaleToFit) {
  endPendingToolState(*this);
  detail::guarded([&] {
    auto codecs = ImageCodecs::installed();
    if (!codecs) return;
    auto png = platform::Pasteboard::general()->imagePNG();
    if (!png || png->empty()) return;
    auto image = codecs->decodeImage(*png);
    if (!image) return;
    const Size canvasSize = size();
    // A picture that fits lands at the selection's origin. One larger than the canvas in either
    // direction starts at the corner, and only then is the handler asked.
    Point origin = selectionBounds().origin;
    std::shared_ptr<const Image> placed = image;
    if (image->width() > canvasSize.width || image->height() > canvasSize.height) {
      origin = {0, 0};
      if (shouldScaleToFit && shouldScaleToFit()) {
        // Fits the picture inside the canvas keeping its aspect, each side between 1 and the
        // canvas side, then centres it: 4 × 2 into 2 × 2 gives scale 0.5, a size of 2 × 1 and
        // origin (0, 0).
        const double scale =
            std::min(double(canvasSize.width) / image->width(), double(canvasSize.height) / image->height());
        const Size fitted{std::clamp(std::int32_t(std::lround(image->width() * scale)), 1, canvasSize.width),
                          std::clamp(std::int32_t(std::lround(image->height() * scale)), 1, canvasSize.height)};
        placed = scaledByAreaAverage(*image, fitted);
        if (!placed) return;
        origin = {(canvasSize.width - fitted.width) / 2, (canvasSize.height - fitted.height) / 2};
      }
    }
    auto table = masks::tableWithImage(canvasSize, *placed, origin);
    if (!table) return;
    // The new selection is the pasted picture's opaque pixels, not its rectangle.
    auto selection = masks::fromOpaque(*table);
    // The changed area is clipped to the canvas because an unscaled picture may run past its
    // edges.
    const Rect rect = Rect{origin, placed->size()}.intersect(Rect{{0, 0}, canvasSize});
    // Adding the layer, setting its pixels and setting the selection form one Paste step, so a
    // single undo removes the layer and restores the old selection.
    inOneStep(undoManager(), kPasteAction, [&] {
      auto layer = addNewLayer();
      if (!layer) return;
      tools::commitTiles(*this, layer, masks::diffOf(*layer->tiles(), *table), rect, kPasteAction);
      setSelection(selection, kPasteAction);
    });
  });
}

void Canvas::deleteSelection() {
  endPendingToolState(*this);
  detail::guarded([&] {
    auto mask = masks::nonEmpty(selectionMask());
    auto layer = activeLayer();
    if (!mask || !layer) return;
    // Selected pixels become fully clear, and unselected ones keep their values.
    const TileDiff diff = masks::paintSelected(*layer->tiles(), *mask, [](std::uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 0; });
    tools::commitTiles(*this, layer, diff, masks::bounds(*mask), kDeleteAction);
  });
}

void Canvas::promoteSelection() {
  endPendingToolState(*this);
  detail::guarded([&] {
    auto mask = masks::nonEmpty(selectionMask());
    auto source = activeLayer();
    if (!mask || !source) return;
    auto table = masks::keepSelected(*source->tiles(), *mask);
    if (!table) return;
    inOneStep(undoManager(), kPromoteAction, [&] {
      auto layer = addNewLayer();
      // If no layer could be added, the group still closes, with nothing in it.
      if (layer) tools::commitTiles(*this, layer, masks::diffOf(*layer->tiles(), *table), masks::bounds(*mask), kPromoteAction);
    });
  });
}

void Canvas::cropToSelection() {
  const Rect rect = selectionBounds();
  if (rect.isEmpty()) return;
  endPendingToolState(*this);
  // The negated origin shifts the content so the bounds' top-left becomes the new (0, 0): bounds
  // of 3 × 3 at (1, 0) resize the canvas to 3 × 3 with offset (−1, 0).
  inOneStep(undoManager(), kCropAction, [&] { resizeCanvasToSize(rect.size, {-rect.origin.x, -rect.origin.y}); });
}

void Canvas::fillWithColor(Color color) {
  endPendingToolState(*this);
  detail::guarded([&] {
    auto layer = activeLayer();
    if (!layer) return;
    auto mask = masks::nonEmpty(selectionMask());
    // With no selection, the whole layer is filled.
    if (!mask) mask = masks::full(size());
    if (!mask) return;
    const TileDiff diff = masks::paintSelected(*layer->tiles(), *mask, [color](std::uint8_t* p) {
      p[0] = color.r, p[1] = color.g, p[2] = color.b, p[3] = color.a;
    });
    // The colour is reported as used only when the commit reports a change.
    if (tools::commitTiles(*this, layer, diff, masks::bounds(*mask), kFillAction)) detail::notifyColorUsed(*this, color);
  });
}

void Canvas::strokeWithColor(Color color, std::int32_t width) {
  endPendingToolState(*this);
  detail::guarded([&] {
    auto layer = activeLayer();
    auto mask = masks::nonEmpty(selectionMask());
    if (!layer || !mask) return;
    // A width beyond the canvas's long side strokes nothing more; it only costs memory.
    width = std::clamp(width, 1, std::max(size().width, size().height));
    // Strokes the selected pixels within `width` of the mask's edge, so width 1 on a shape one
    // pixel thick paints the same pixels as a fill.
    auto border = masks::innerBorder(*mask, width);
    if (!border) return;
    const TileDiff diff = masks::paintSelected(*layer->tiles(), *border, [color](std::uint8_t* p) {
      p[0] = color.r, p[1] = color.g, p[2] = color.b, p[3] = color.a;
    });
    if (tools::commitTiles(*this, layer, diff, masks::bounds(*border), kStrokeAction)) detail::notifyColorUsed(*this, color);
  });
}

}  // namespace vl

namespace vl {

void Animation::cropToSelectionFromCanvas(const Canvas& canvas) {
  const Rect rect = canvas.selectionBounds();
  if (rect.isEmpty()) return;
  endPendingToolStates(*this);
  // The bounds from one canvas crop every frame inside a single Crop group, so one undo restores
  // the size of every frame.
  inOneStep(undoManager(), kCropAction, [&] {
    for (const auto& frame : canvases()) frame->resizeCanvasToSize(rect.size, {-rect.origin.x, -rect.origin.y});
  });
}

}  // namespace vl
