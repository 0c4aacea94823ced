#pragma once
// The text tool: one line typed at a clicked point, rendered crisp (one bit per pixel) in the tool
// colour and merged into the active layer as one "Text" step when applied. Main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessellum/core/context.h"
#include "tessellum/core/layer.h"
#include "tessellum/core/render.h"
#include "tessellum/core/tools/tool.h"

namespace vl {

class TextToolDelegate {
 public:
  virtual ~TextToolDelegate() = default;
  virtual void textToolDidClick() = 0;
  virtual void textToolDidEndEditing() = 0;
};

// While an edit is pending, draws the text, its box and the caret over the canvas.
class TextTool : public Tool, public ToolDrawable {
 public:
  static constexpr std::int32_t kMinFontSize = 1, kMaxFontSize = 1000;
  static constexpr std::int32_t kBold = 1, kItalic = 2, kUnderline = 4;

  TextTool();
  std::string name() const override { return "Text"; }

  // A PostScript name; an unknown one renders in the default face (the "sans-serif" match).
  void setFontName(std::string name) { fontName_ = std::move(name); }
  const std::string& fontName() const { return fontName_; }
  // Pixels, clamped to 1...1000: a larger size would only make the glyph rasteriser allocate
  // huge bitmaps.
  void setFontSize(std::int32_t size);
  std::int32_t fontSize() const { return fontSize_; }
  // Bits kBold, kItalic, kUnderline; others are ignored.
  void setStyle(std::int32_t style) { style_ = style & (kBold | kItalic | kUnderline); }
  std::int32_t style() const { return style_; }
  void setDelegate(std::weak_ptr<TextToolDelegate> delegate) { delegate_ = std::move(delegate); }

  // Starts an edit at the point (the top-left of the text box) or moves the pending one there.
  // Refused on a hidden layer.
  bool mouseDownAt(Point point, Canvas& canvas) override;
  // Delete backward removes the last character (one code point).
  void handleKeyEvent(KeyEvent event, Canvas& canvas) override;

  bool hasTextInCanvas(const Canvas& canvas) const;
  void insertText(const std::string& utf8, Canvas& canvas);
  // A transient canvas-sized layer holding the rendered text, clipped to the selection; null
  // without pending text.
  std::shared_ptr<Layer> layerForApplyingInCanvas(const Canvas& canvas) const;
  // Drops the pending edit and tells the delegate.
  void clearTransientChangesInCanvas(Canvas& canvas);
  // Merges the pending text into the active layer ("Text") and ends the edit; an edit without
  // text just ends.
  void applyInCanvas(Canvas& canvas);

  // What the tool draws over the canvas for its pending edit, in canvas pixels.
  struct Preview {
    // The text's pixels, limited to the canvas and the selection as applying limits them.
    std::vector<Path::Span> ink;
    // The text box: at the click point, the rendered text's size (no width without text).
    Rect box;
    // The caret: the pixel column after the text, one line high.
    Rect caret;
  };
  // None without a pending edit on that canvas.
  std::optional<Preview> previewInCanvas(const Canvas& canvas) const;
  // The preview in screen points at `scale`: the text in the tool colour, the box's outline and
  // the caret (a one-point line down the caret's column, in the tool colour made opaque).
  void drawInContext(Context& context, std::int32_t scale, Canvas& canvas) override;

 private:
  std::string fontName_;
  std::int32_t fontSize_ = 12;
  std::int32_t style_ = 0;
  std::weak_ptr<TextToolDelegate> delegate_;
};

}  // namespace vl
