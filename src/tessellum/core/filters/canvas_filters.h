#pragma once
// The storage steps behind the canvas's filters, palettize, live filtering and scaling, with
// access to the canvas's and layers' fields. Internal to the drawing core. Main thread.
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tessellum/core/canvas.h"

namespace vl {

struct CanvasFilters {
  static const std::shared_ptr<LiveFilterSession>& session(const Canvas& canvas) { return canvas.liveFilter_; }
  // Puts `tiles` in the layer under the lock, with no undo step and no notification.
  static void setLayerTiles(Canvas& canvas, Layer& layer, TileTablePtr tiles);
  // Puts `tiles` in the layer as one undo step named `actionName` (undone by putting the
  // present tiles back) and posts Changed{0, rect, layer}.
  static void commitLayerTiles(Canvas& canvas, const std::shared_ptr<Layer>& layer, TileTablePtr tiles,
                               std::optional<Rect> rect, const char* actionName);

  struct Contents {
    Size size;
    std::vector<std::pair<std::shared_ptr<Layer>, TileTablePtr>> layers;
    std::shared_ptr<const SelectionMask> selection;
  };
  static Contents contentsOf(const Canvas& canvas);
  // Replaces size, every layer's tiles and the selection as one undo step (undone by putting
  // the present contents back); posts SizeChanged and Changed{0, refresh all}.
  static void replaceContents(Canvas& canvas, Contents contents, const char* actionName);
};

// A table holding `image` that reuses every tile of `old` whose pixels are unchanged, and the
// bounds of the changed pixels (empty when nothing changed). Any thread.
TileTablePtr tilesReusingUnchanged(const TileTable& old, const Image& image, Rect* changed);

// `filtered` where the selection is full, `original` where it is empty, mixed in between
// (colour channels only: both keep the original's alpha). Without a mask: `filtered`. Any thread.
std::shared_ptr<const Image> limitedToSelection(const Image& original, std::shared_ptr<const Image> filtered,
                                                const SelectionMask* mask);

}  // namespace vl
