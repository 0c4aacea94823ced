#pragma once
// Compositing of layers into one picture with their blend modes, opacity and visibility, and the
// pieces the canvas view draws with. Pure over immutable inputs: any thread unless said otherwise.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tessellum/core/context.h"
#include "tessellum/core/image.h"
#include "tessellum/core/layer.h"
#include "tessellum/core/tools/stroke_geometry.h"

namespace vl {

class Canvas;

// The stroke in progress: its pixels are the pixel centres inside the path (nonzero rule), each
// touched once however often the path crosses itself, or the pixels of a coverage mask (the
// painting tools' own record of the same pixels, which costs a tile what lies in it instead of
// the whole path). The caller folds the layer's opacity into the colour's alpha. Made on the main
// thread, read on the canvas view's tile threads.
class MeldConfiguration {
 public:
  static std::shared_ptr<const MeldConfiguration> initWithBezierPath(Path path, Color color, bool blendsWhileDrawing);
  static std::shared_ptr<const MeldConfiguration> initWithCoverage(std::shared_ptr<const stroke::CoverageMask> coverage,
                                                                   Color color, bool blendsWhileDrawing);

  // Empty for a coverage mask.
  const Path& path() const { return path_; }
  // Null for a path.
  const std::shared_ptr<const stroke::CoverageMask>& coverage() const { return coverage_; }
  Color color() const { return color_; }
  bool blendsWhileDrawing() const { return blends_; }
  // The canvas pixels the path may touch (its bounds, rounded out).
  Rect bounds() const { return bounds_; }

  MeldConfiguration(Path path, Color color, bool blends);  // use initWithBezierPath
  MeldConfiguration(std::shared_ptr<const stroke::CoverageMask> coverage, Color color, bool blends);  // use initWithCoverage

 private:
  Path path_;
  std::shared_ptr<const stroke::CoverageMask> coverage_;
  Color color_;
  bool blends_;
  Rect bounds_;
};

struct CompositeOptions {
  // Put opaque white under the result (pictures without transparency).
  bool overWhite = false;
  // The stroke in progress over the layer at `meldLayer` (an index into the layers).
  const MeldConfiguration* meld = nullptr;
  std::int64_t meldLayer = -1;
};

// Composites `region` (canvas pixels, inside `size`) of the visible layers, bottom first, with
// their modes and opacity onto transparency, into `out` (straight RGBA8, `stride` bytes a row,
// the region's top-left pixel first). Layers of another size are skipped. Touches only the tiles
// under the region. False when memory runs out.
bool compositeRegion(Size size, const std::vector<std::shared_ptr<Layer>>& layers, Rect region, std::uint8_t* out,
                     std::size_t stride, const CompositeOptions& options = {});

// The whole canvas size as an image; null above the image limits or when memory runs out.
std::shared_ptr<const Image> compositeLayers(Size size, const std::vector<std::shared_ptr<Layer>>& layers,
                                             const CompositeOptions& options = {});

// Saves the context's state, runs the block and restores the state, also when the block leaves
// by an exception. The thread that owns the context.
void CGContextPerformBlockPreservingState(Context& context, const std::function<void()>& block);

// A tool's own preview over the canvas, in screen points at integer scale `scale`. Main thread.
class ToolDrawable {
 public:
  virtual ~ToolDrawable() = default;
  virtual void drawInContext(Context& context, std::int32_t scale, Canvas& canvas) = 0;
};

}  // namespace vl
