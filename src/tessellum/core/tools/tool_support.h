#pragma once
// Pieces the tools share: the refusal of a stroke, the gesture notifications, and the commit of
// new tiles into a layer as one undo step. Main thread.
#include <functional>
#include <memory>
#include <vector>

#include "tessellum/core/canvas.h"
#include "tessellum/core/context.h"
#include "tessellum/core/edit_support.h"
#include "tessellum/core/tools/flood_fill.h"
#include "tessellum/core/tools/stroke_geometry.h"

namespace vl::tools {

// Outlines the tools draw over the canvas (rubber band, lasso path, text box): black at half
// alpha, one screen point wide.
inline constexpr Color kPreviewOutline{0, 0, 0, 128};
inline constexpr double kPreviewLineWidth = 1.0;

// Strokes `path` (screen points) in the preview outline's colour and width.
void strokePreview(Context& context, const Path& path);

// The active layer when a pixel tool may draw on it. A hidden active layer refuses the stroke and
// tells the alert handler ("Layer Hidden"); no active layer refuses it silently.
std::shared_ptr<Layer> drawableLayer(const Canvas& canvas);

// CanvasTempChanged {kind, rect}; nothing for an empty rectangle.
void postTemp(const Canvas& canvas, std::int64_t kind, Rect rect);
// CanvasChanged {0, rect, layer}.
void postLayerChanged(const Canvas& canvas, const std::shared_ptr<Layer>& layer, Rect rect);

// Rewrites, for every tile the mask reaches, the marked pixels of `table` with `paint`
// (straight RGBA bytes in place); answers the changed tiles only. Fully transparent results
// become null tiles, a tile wholly one colour where the paint is uniform may share one tile.
using PixelPainter = std::function<void(std::uint8_t* pixel)>;
TileDiff paintMasked(const TileTable& table, const stroke::CoverageMask& mask, const PixelPainter& paint);

// Writes `color` into the region's pixels: the flood fill's commit. Tiles covered wholly share
// one tile of the colour; tiles whose pixels already hold it are left out.
TileDiff fillMasked(const TileTable& table, const fill::Region& region, Color color);

// Registers `undoDiff` (the tiles that put the layer back) as one step named `actionName`; its
// undo posts CanvasChanged {0, rect, layer} and registers the redo the same way.
void registerTilesStep(Canvas& canvas, const std::shared_ptr<Layer>& layer, TileDiff undoDiff, Rect rect,
                       const char* actionName);

// Puts `diff` into the layer, registers the step and posts CanvasChanged. False (nothing done)
// for an empty diff or a layer no longer in the canvas.
bool commitTiles(Canvas& canvas, const std::shared_ptr<Layer>& layer, const TileDiff& diff, Rect rect,
                 const char* actionName);

}  // namespace vl::tools
