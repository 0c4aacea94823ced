/*
 * Implements the text tool. The pending edit lives in a TextState stored as the canvas's tool
 * state; it holds the click point and the typed text. rasterOf caches the rendered raster and
 * renders again only when the text, font, size, style or origin has changed. A mouse down creates
 * or moves the edit, and typing and Delete change the text; after each change, reshow posts the
 * preview area that changed. Applying builds a canvas-sized layer from the raster, clipped to the
 * selection, merges it, and then drops the state. previewInCanvas and drawInContext build the
 * on-screen preview from the same cached raster.
 */
#include "tessellum/core/tools/text_tool.h"

#include <algorithm>

#include "tessellum/core/canvas.h"
#include "tessellum/core/guarded.h"
#include "tessellum/core/notifications.h"
#include "tessellum/core/tools/mask_ops.h"
#include "tessellum/core/tools/text_raster.h"
#include "tessellum/core/tools/tool_support.h"

namespace vl {

namespace {

// The edit being typed on one canvas.
class TextState : public ToolState {
 public:
  const Tool* tool() const override { return owner; }
  // Whatever ends this state, such as another edit or undo, applies the pending text through its
  // owning tool.
  void end(Canvas& canvas) override { owner->applyInCanvas(canvas); }
  // A box placed with nothing typed in it yet goes without a step.
  bool makesStepWhenEnded() const override { return !text.empty(); }

  TextTool* owner = nullptr;
  Point origin;
  std::string text;
  // Kept so the next reshow can repaint the area the old preview covered.
  Rect shown;  // the part of the canvas the preview last covered (box and caret)
  // The text as last rendered, and with what.
  text::Raster raster;
  std::string renderedText, renderedFont;
  // A style of -1 never equals style(), which setStyle masks to 0..7, so the first rasterOf always
  // renders.
  std::int32_t renderedSize = 0, renderedStyle = -1;
  Point renderedOrigin;
};

// A one-pixel-wide column right after the advance. With origin (2,2), advance 10 and lineHeight
// 14, the caret is {{12,2},{1,14}}. The rect is empty when no font rendered.
Rect caretOf(const text::Raster& raster) {
  if (raster.lineHeight <= 0) return Rect{};
  return Rect{{raster.box.origin.x + raster.advance, raster.box.origin.y}, {1, raster.lineHeight}};
}

// Null when the canvas holds another tool's state, or the state of a different TextTool.
std::shared_ptr<TextState> stateOf(const TextTool* tool, const Canvas& canvas) {
  auto state = std::dynamic_pointer_cast<TextState>(canvas.toolState());
  return state && state->owner == tool ? state : nullptr;
}

}  // namespace

namespace {

// The state's text rendered with the tool's current settings, rendered again only when one of
// them changed.
const text::Raster& rasterOf(TextState& state, const TextTool& tool) {
  const std::string& font = tool.fontName();
  const std::int32_t size = tool.fontSize(), style = tool.style();
  // The cache is compared against every input, including the origin, so moving the box also makes
  // a new raster.
  if (state.renderedStyle != style || state.renderedSize != size || state.renderedFont != font ||
      state.renderedText != state.text || state.renderedOrigin != state.origin) {
    state.raster = text::render(state.text, font, size, style, state.origin);
    state.renderedText = state.text;
    state.renderedFont = font;
    state.renderedSize = size;
    state.renderedStyle = style;
    state.renderedOrigin = state.origin;
  }
  return state.raster;
}

// Renders the state again and posts the part of the preview that changed.
void reshow(TextState& state, const TextTool& tool, Canvas& canvas) {
  const Rect old = state.shown;
  const text::Raster& raster = rasterOf(state, tool);
  state.shown = raster.box.unite(caretOf(raster));
  // The area posted is the old covered area joined with the new one, so pixels left behind by
  // shorter text or a moved box are redrawn.
  tools::postTemp(canvas, kCanvasLayerPreview, old.unite(state.shown));
}

}  // namespace

TextTool::TextTool() { fontName_ = detail::guarded([] { return text::defaultFontName(); }); }

void TextTool::setFontSize(std::int32_t size) { fontSize_ = std::clamp(size, kMinFontSize, kMaxFontSize); }

bool TextTool::mouseDownAt(Point point, Canvas& canvas) {
  // Any other tool's pending state ends before this one is created, so the two never coexist on a
  // canvas.
  endOtherToolState(this, canvas);
  if (!tools::drawableLayer(canvas)) return false;
  return detail::guarded([&] {
    auto state = stateOf(this, canvas);
    // An existing edit is reused: a second click moves the box and keeps the typed text.
    if (!state) {
      state = std::make_shared<TextState>();
      state->owner = this;
      canvas.setToolState(state);
    }
    state->origin = point;
    reshow(*state, *this, canvas);
    if (auto delegate = delegate_.lock()) delegate->textToolDidClick();
    return true;
  });
}

bool TextTool::hasTextInCanvas(const Canvas& canvas) const {
  auto state = stateOf(this, canvas);
  return state && !state->text.empty();
}

void TextTool::insertText(const std::string& utf8, Canvas& canvas) {
  auto state = stateOf(this, canvas);
  if (!state || utf8.empty()) return;
  detail::guarded([&] {
    state->text += utf8;
    reshow(*state, *this, canvas);
  });
}

void TextTool::handleKeyEvent(KeyEvent event, Canvas& canvas) {
  // Only Delete backward is handled; every other key is ignored.
  if (event.kind != kDeleteBackwardKey.kind || event.code != kDeleteBackwardKey.code) return;
  auto state = stateOf(this, canvas);
  if (!state || state->text.empty()) return;
  detail::guarded([&] {
    // One code point: the lead byte and its continuation bytes.
    std::size_t cut = state->text.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(state->text[cut]) & 0xC0) == 0x80) --cut;
    state->text.erase(cut);
    reshow(*state, *this, canvas);
  });
}

std::shared_ptr<Layer> TextTool::layerForApplyingInCanvas(const Canvas& canvas) const {
  auto state = stateOf(this, canvas);
  if (!state || state->text.empty()) return nullptr;
  return detail::guarded([&]() -> std::shared_ptr<Layer> {
    const text::Raster& raster = rasterOf(*state, *this);
    const Size size = canvas.size();
    // The layer starts transparent and canvas-sized, so merging it changes only the inked pixels.
    auto empty = TileTable::create(size);
    if (!empty) return nullptr;
    auto selection = canvas.selectionMask();
    auto ink = masks::fromPredicate(size, [&](std::int32_t x, std::int32_t y) {
      // A pixel counts only if the raster inks it and, when there is a selection, the selection
      // value there is not zero.
      return raster.inked(x, y) && (!selection || selection->value(x, y));
    });
    TileTablePtr table = empty;
    if (ink) {
      const Color c = color();
      table = applyTileDiff(*empty, masks::paintSelected(*empty, *ink, [c](std::uint8_t* p) {
                // Writes the tool colour as bytes in r, g, b, a order into each selected pixel.
                // applyTileDiff's first member is the painted table.
                p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
              })).first;
    }
    return Layer::create({}, std::move(table));
  });
}

void TextTool::clearTransientChangesInCanvas(Canvas& canvas) {
  auto state = stateOf(this, canvas);
  if (!state) return;
  // A style changed since the last keystroke redrew the preview in that style without a reshow:
  // what shows now is the text as the current settings render it.
  Rect shown = state->shown;
  detail::guarded([&] {
    const text::Raster& raster = rasterOf(*state, *this);
    shown = shown.unite(raster.box.unite(caretOf(raster)));
  });
  // The state is cleared before the delegate is told and the area is posted, so the redraw finds
  // no pending edit.
  canvas.setToolState(nullptr);
  if (auto delegate = delegate_.lock()) delegate->textToolDidEndEditing();
  tools::postTemp(canvas, kCanvasLayerPreview, shown);
}

void TextTool::applyInCanvas(Canvas& canvas) {
  // Text is merged only when some has been typed. The edit is always cleared, even when the merge
  // is skipped.
  auto layer = hasTextInCanvas(canvas) ? layerForApplyingInCanvas(canvas) : nullptr;
  if (layer) canvas.mergeLayer(*layer);
  clearTransientChangesInCanvas(canvas);
}

std::optional<TextTool::Preview> TextTool::previewInCanvas(const Canvas& canvas) const {
  auto state = stateOf(this, canvas);
  if (!state) return std::nullopt;
  return detail::guarded([&]() -> std::optional<Preview> {
    const text::Raster& raster = rasterOf(*state, *this);
    Preview preview;
    preview.box = raster.box;
    preview.caret = caretOf(raster);
    // Only the part of the box on the canvas is scanned.
    const Rect visible = raster.box.intersect(Rect{{0, 0}, canvas.size()});
    auto selection = canvas.selectionMask();
    for (std::int32_t y = visible.origin.y; y < visible.maxY(); ++y) {
      std::int32_t x = visible.origin.x;
      // Each maximal run of shown pixels in a row becomes one half-open span [start, x).
      while (x < visible.maxX()) {
        const auto shows = [&](std::int32_t px) { return raster.inked(px, y) && (!selection || selection->value(px, y)); };
        if (!shows(x)) {
          ++x;
          continue;
        }
        const std::int32_t start = x;
        while (x < visible.maxX() && shows(x)) ++x;
        preview.ink.push_back(Path::Span{y, start, x});
      }
    }
    return preview;
  });
}

void TextTool::drawInContext(Context& context, std::int32_t scale, Canvas& canvas) {
  // A scale below 1 draws nothing.
  if (scale < 1) return;
  detail::guarded([&] {
    const auto preview = previewInCanvas(canvas);
    if (!preview) return;
    // Shapes are drawn inset by half the line width so the stroke stays inside the pixels it
    // outlines.
    const double k = scale, half = tools::kPreviewLineWidth / 2;
    context.saveGState();
    if (!preview->ink.empty()) {
      context.saveGState();
      // The spans are in canvas pixels; scaling by k maps them to screen points.
      context.scale(k, k);
      context.setFillColor(color());
      context.fillPath(Path::fromSpans(preview->ink));
      context.restoreGState();
    }
    const Rect box = preview->box;
    if (!box.isEmpty()) {
      tools::strokePreview(context, Path::withRect(RectD{box.origin.x * k + half, box.origin.y * k + half,
                                                         box.size.width * k - 2 * half, box.size.height * k - 2 * half}));
    }
    const Rect caret = preview->caret;
    if (!caret.isEmpty()) {
      Color opaque = color();
      opaque.a = 255;
      Path line;
      // The caret is a vertical line half a line width inside the column's left edge, running from
      // the top of the line to its bottom.
      line.addPolygon({PointD{caret.origin.x * k + half, caret.origin.y * k + half},
                       PointD{caret.origin.x * k + half, caret.maxY() * k - half}});
      context.setStrokeColor(opaque);
      context.setLineWidth(tools::kPreviewLineWidth);
      context.strokePath(line);
    }
    context.restoreGState();
  });
}

}  // namespace vl
