/*
 * Builds and reads immutable tiled selection masks. The factories check the size, cut row-major
 * bytes into 64-square tiles, leave all-zero tiles null, and stamp each mask with a generation
 * number from a process-wide atomic counter. Readers go through value, which maps a pixel to its
 * tile and offset, or through isEmpty, which scans only the in-canvas part of each non-null tile.
 */
#include "tessellum/core/selection_mask.h"

#include <algorithm>
#include <atomic>

namespace vl {

namespace {
// Starts at 1 and only increases, so each constructed mask takes a number no other mask has, even
// when masks are made on several threads. Relaxed ordering is used because only distinct values
// are needed.
std::atomic<std::uint64_t> nextGeneration{1};

// Rounds up: 130 pixels need (130 + 63) / 64 = 3 tiles.
std::int32_t tilesAcross(std::int32_t pixels) { return (pixels + SelectionMask::kSide - 1) / SelectionMask::kSide; }
}  // namespace

SelectionMask::SelectionMask(Size size, std::vector<std::shared_ptr<const MaskTile>> tiles)
    : size_(size),
      columns_(tilesAcross(size.width)),
      rows_(tilesAcross(size.height)),
      tiles_(std::move(tiles)),
      generation_(nextGeneration.fetch_add(1, std::memory_order_relaxed)) {}

std::shared_ptr<const SelectionMask> SelectionMask::fromTiles(Size size,
                                                              std::vector<std::shared_ptr<const MaskTile>> tiles) {
  if (!isValidCanvasSize(size)) return nullptr;
  // The vector must hold exactly columns × rows entries, since tile() indexes it without a bounds
  // check.
  if (tiles.size() != std::size_t(tilesAcross(size.width)) * std::size_t(tilesAcross(size.height))) return nullptr;
  try {
    return std::make_shared<const SelectionMask>(size, std::move(tiles));
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

std::shared_ptr<const SelectionMask> SelectionMask::fromValues(Size size, const std::vector<std::uint8_t>& values) {
  // The byte count must be exactly width × height; the product is taken in size_t.
  if (!isValidCanvasSize(size) || values.size() != std::size_t(size.width) * std::size_t(size.height)) return nullptr;
  try {
    const std::int32_t cols = tilesAcross(size.width), rows = tilesAcross(size.height);
    std::vector<std::shared_ptr<const MaskTile>> tiles(std::size_t(cols) * std::size_t(rows));
    for (std::int32_t ty = 0; ty < rows; ++ty) {
      for (std::int32_t tx = 0; tx < cols; ++tx) {
        auto tile = std::make_shared<MaskTile>();
        // Zero-filled first, so the part of an edge tile past the canvas reads as unselected.
        tile->fill(0);
        bool any = false;
        const std::int32_t x0 = tx * kSide, y0 = ty * kSide;
        // Edge tiles are partial: for width 70, the second column starts at x0 = 64 and copies w =
        // 6 bytes per row.
        const std::int32_t w = std::min(kSide, size.width - x0), h = std::min(kSide, size.height - y0);
        for (std::int32_t y = 0; y < h; ++y) {
          const std::uint8_t* src = values.data() + std::size_t(y0 + y) * std::size_t(size.width) + std::size_t(x0);
          std::copy(src, src + w, tile->data() + std::size_t(y) * kSide);
          any = any || std::any_of(src, src + w, [](std::uint8_t v) { return v != 0; });
        }
        // A tile with no selected byte stays null, which value and isEmpty treat as unselected.
        if (any) tiles[std::size_t(ty) * std::size_t(cols) + std::size_t(tx)] = std::move(tile);
      }
    }
    return fromTiles(size, std::move(tiles));
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

std::uint8_t SelectionMask::value(std::int32_t x, std::int32_t y) const {
  // Coordinates outside the canvas read as unselected, so outline code can probe neighbours past
  // the edge.
  if (x < 0 || y < 0 || x >= size_.width || y >= size_.height) return 0;
  const MaskTile* t = tile(x / kSide, y / kSide);
  return t ? (*t)[std::size_t(y % kSide) * kSide + std::size_t(x % kSide)] : 0;
}

bool SelectionMask::isEmpty() const {
  for (std::int32_t ty = 0; ty < rows_; ++ty) {
    for (std::int32_t tx = 0; tx < columns_; ++tx) {
      const MaskTile* t = tile(tx, ty);
      if (!t) continue;
      // Only the in-canvas width and height of an edge tile are scanned; for width 70 the second
      // column checks 6 bytes per row.
      const std::int32_t w = std::min(kSide, size_.width - tx * kSide), h = std::min(kSide, size_.height - ty * kSide);
      for (std::int32_t y = 0; y < h; ++y) {
        const std::uint8_t* r = t->data() + std::size_t(y) * kSide;
        if (std::any_of(r, r + w, [](std::uint8_t v) { return v != 0; })) return false;
      }
    }
  }
  return true;
}

}  // namespace vl
