#pragma once
// The flood fill's region finder: a scanline fill over 4-connected neighbours, or every matching
// pixel, against an RGBA source. Pure over immutable inputs: any thread (the fill tool calls it on
// the main thread).
#include <cstdint>
#include <vector>

#include "tessellum/core/image.h"
#include "tessellum/core/selection_mask.h"
#include "tessellum/core/tile.h"

namespace vl::fill {

struct Options {
  // The largest channel difference over RGBA that still matches (0...255); fully transparent
  // pixels all count as equal whatever their colour bytes.
  std::int32_t tolerance = 0;
  // True: the 4-connected region of the seed; false: every matching pixel.
  bool contiguous = true;
};

struct Region {
  // One byte per source pixel, row-major, 1 = in the region. Empty when nothing matched.
  std::vector<std::uint8_t> mask;
  Rect bounds;
};

// The region of `seed` in the layer's tiles or in a flat picture; limited to the selected pixels
// (value > 0) when a selection is given. Empty for a seed outside the source or the selection.
Region findRegion(const TileTable& source, Point seed, const Options& options, const SelectionMask* selection);
Region findRegion(const Image& source, Point seed, const Options& options, const SelectionMask* selection);

}  // namespace vl::fill
