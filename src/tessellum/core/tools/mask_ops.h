#pragma once
// Selection masks built and combined tile by tile, and the layer edits limited to a mask. Pure
// over immutable inputs: any thread (the selection commands and tools call them on the main
// thread).
#include <cstdint>
#include <functional>
#include <memory>

#include "tessellum/core/edit_support.h"
#include "tessellum/core/image.h"
#include "tessellum/core/selection_mask.h"
#include "tessellum/core/tile.h"
#include "tessellum/core/tools/flood_fill.h"

namespace vl::masks {

using MaskPtr = std::shared_ptr<const SelectionMask>;

// Null for an empty mask, else the mask itself.
MaskPtr nonEmpty(MaskPtr mask);
// True when both select the same pixels (none counts as empty).
bool sameSelection(const SelectionMask* a, const SelectionMask* b);
// Every pixel selected (one shared tile).
MaskPtr full(Size size);
// Selected where `inside(x, y)` holds; null when nothing is. `inside` sees canvas pixels only.
MaskPtr fromPredicate(Size size, const std::function<bool(std::int32_t, std::int32_t)>& inside);
// The rectangle clipped to the size; null when nothing of it remains.
MaskPtr fromRect(Size size, Rect rect);
// The region's pixels.
MaskPtr fromRegion(const fill::Region& region);
// The pixels of the table with alpha > 0.
MaskPtr fromOpaque(const TileTable& table);
// Selected where the mask is not; null for a full mask.
MaskPtr inverted(const SelectionMask& mask);
// The mask moved by (dx, dy); what leaves the size is cut.
MaskPtr translated(const SelectionMask& mask, Point offset);
// The smallest rectangle holding every selected pixel; empty for none.
Rect bounds(const SelectionMask& mask);
// The selected pixels at most `width` pixels (square neighbourhood) from an unselected pixel or the
// canvas edge.
MaskPtr innerBorder(const SelectionMask& mask, std::int32_t width);

// Rewrites the pixels (straight RGBA, in place) of `table` where the mask is set; answers the
// changed tiles, transparent ones as null.
TileDiff paintSelected(const TileTable& table, const SelectionMask& mask,
                       const std::function<void(std::uint8_t* pixel)>& paint);
// The table's pixels where the mask is set, everything else transparent.
TileTablePtr keepSelected(const TileTable& table, const SelectionMask& mask);
// The pixels of `rect` (inside the table) as an image, those outside the mask transparent when a
// mask is given. Null for an empty rectangle.
std::shared_ptr<const Image> cropped(const TileTable& table, Rect rect, const SelectionMask* mask);
// A table of `size` holding the image with its top-left at `origin` (cropped to the size).
TileTablePtr tableWithImage(Size size, const Image& image, Point origin);
// `lifted` (a table of the same size) composited with source-over onto `base` moved by `offset`.
TileTablePtr placedOver(const TileTable& base, const TileTable& lifted, Point offset);
// The tiles of `to` that differ from `from` as a diff (pointer comparison).
TileDiff diffOf(const TileTable& from, const TileTable& to);

}  // namespace vl::masks
