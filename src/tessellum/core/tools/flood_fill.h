#pragma once
// The flood fill's region finder: a fill over 4-connected neighbours, 64 pixels of a row at a
// time, or every matching pixel, against an RGBA source. Pure over immutable inputs: any thread
// (the fill tool calls it on the main thread).
#include <cstdint>
#include <memory>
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
  static constexpr std::int32_t kTileSide = 64;
  // One bit per source pixel, tile by tile: a tile's 64 rows are 64 consecutive words (bit i of
  // row y: pixel column * 64 + i), tiles in row-major order; null when the seed was refused. Only
  // the tiles with a count hold meaningful bits (the finder skips the bands the fill never reaches).
  std::unique_ptr<std::uint64_t[]> bits;
  // Pixels in the region per 64 × 64 tile, row-major.
  std::vector<std::uint32_t> tileCounts;
  std::int32_t tileColumns = 0;
  Size size;
  Rect bounds;

  explicit operator bool() const { return bits != nullptr; }
  std::uint32_t countInTile(std::int32_t column, std::int32_t row) const {
    return tileCounts[std::size_t(row) * std::size_t(tileColumns) + std::size_t(column)];
  }
  // The bits of tile `column` in pixel row `y` (bit i: pixel column * 64 + i). Meaningful only in
  // a tile with a count.
  std::uint64_t tileRow(std::int32_t column, std::int32_t y) const {
    return bits[(std::size_t(y / kTileSide) * std::size_t(tileColumns) + std::size_t(column)) * kTileSide +
                std::size_t(y % kTileSide)];
  }
  bool contains(std::int32_t x, std::int32_t y) const {
    if (!bits || x < 0 || y < 0 || x >= size.width || y >= size.height) return false;
    return countInTile(x / kTileSide, y / kTileSide) != 0 && (tileRow(x / kTileSide, y) >> (x % kTileSide) & 1) != 0;
  }
};

// The region of `seed` in the layer's tiles or in a flat picture; limited to the selected pixels
// (value > 0) when a selection is given. Empty for a seed outside the source or the selection.
Region findRegion(const TileTable& source, Point seed, const Options& options, const SelectionMask* selection);
Region findRegion(const Image& source, Point seed, const Options& options, const SelectionMask* selection);

}  // namespace vl::fill
