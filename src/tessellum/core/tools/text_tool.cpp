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
  void end(Canvas& canvas) override { owner->applyInCanvas(canvas); }

  TextTool* owner = nullptr;
  Point origin;
  std::string text;
  Rect shown;  // the box last previewed
};

std::shared_ptr<TextState> stateOf(const TextTool* tool, const Canvas& canvas) {
  auto state = std::dynamic_pointer_cast<TextState>(canvas.toolState());
  return state && state->owner == tool ? state : nullptr;
}

}  // namespace

TextTool::TextTool() { fontName_ = detail::guarded([] { return text::defaultFontName(); }); }

void TextTool::setFontSize(std::int32_t size) { fontSize_ = std::clamp(size, kMinFontSize, kMaxFontSize); }

bool TextTool::mouseDownAt(Point point, Canvas& canvas) {
  endOtherToolState(this, canvas);
  if (!tools::drawableLayer(canvas)) return false;
  return detail::guarded([&] {
    auto state = stateOf(this, canvas);
    if (!state) {
      state = std::make_shared<TextState>();
      state->owner = this;
      canvas.setToolState(state);
    }
    state->origin = point;
    if (!state->text.empty()) {
      const Rect old = state->shown;
      state->shown = text::render(state->text, fontName_, fontSize_, style_, point).box;
      tools::postTemp(canvas, kCanvasLayerPreview, old.unite(state->shown));
    }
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
    const Rect old = state->shown;
    state->shown = text::render(state->text, fontName_, fontSize_, style_, state->origin).box;
    tools::postTemp(canvas, kCanvasLayerPreview, old.unite(state->shown));
  });
}

void TextTool::handleKeyEvent(KeyEvent event, Canvas& canvas) {
  if (event.kind != kDeleteBackwardKey.kind || event.code != kDeleteBackwardKey.code) return;
  auto state = stateOf(this, canvas);
  if (!state || state->text.empty()) return;
  detail::guarded([&] {
    // One code point: the lead byte and its continuation bytes.
    std::size_t cut = state->text.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(state->text[cut]) & 0xC0) == 0x80) --cut;
    state->text.erase(cut);
    const Rect old = state->shown;
    state->shown = text::render(state->text, fontName_, fontSize_, style_, state->origin).box;
    tools::postTemp(canvas, kCanvasLayerPreview, old.unite(state->shown));
  });
}

std::shared_ptr<Layer> TextTool::layerForApplyingInCanvas(const Canvas& canvas) const {
  auto state = stateOf(this, canvas);
  if (!state || state->text.empty()) return nullptr;
  return detail::guarded([&]() -> std::shared_ptr<Layer> {
    const text::Raster raster = text::render(state->text, fontName_, fontSize_, style_, state->origin);
    const Size size = canvas.size();
    auto empty = TileTable::create(size);
    if (!empty) return nullptr;
    auto selection = canvas.selectionMask();
    auto ink = masks::fromPredicate(size, [&](std::int32_t x, std::int32_t y) {
      return raster.inked(x, y) && (!selection || selection->value(x, y));
    });
    TileTablePtr table = empty;
    if (ink) {
      const Color c = color();
      table = applyTileDiff(*empty, masks::paintSelected(*empty, *ink, [c](std::uint8_t* p) {
                p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
              })).first;
    }
    return Layer::create({}, std::move(table));
  });
}

void TextTool::clearTransientChangesInCanvas(Canvas& canvas) {
  auto state = stateOf(this, canvas);
  if (!state) return;
  canvas.setToolState(nullptr);
  if (auto delegate = delegate_.lock()) delegate->textToolDidEndEditing();
  tools::postTemp(canvas, kCanvasLayerPreview, state->shown);
}

void TextTool::applyInCanvas(Canvas& canvas) {
  auto layer = hasTextInCanvas(canvas) ? layerForApplyingInCanvas(canvas) : nullptr;
  if (layer) canvas.mergeLayer(*layer);
  clearTransientChangesInCanvas(canvas);
}

}  // namespace vl
