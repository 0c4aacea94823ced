/*
 * Builds and reads the immutable tile tables that hold a layer's pixels. Each factory first checks
 * the canvas size, then builds a row-major vector of tile pointers in which null means a fully
 * transparent tile. fromImage cuts a packed image into 64 × 64 tiles and keeps only the
 * non-transparent ones. The readers pixel and copyRows read null tiles as zero bytes. withTile
 * copies the pointer vector and replaces one entry, so every other tile object stays shared with
 * the old table.
 */
#include "tessellum/core/tile.h"

#include <algorithm>
#include <cstring>

namespace vl {

std::shared_ptr<const Tile> Tile::filled(Color color) {
  auto tile = std::make_shared<Tile>();
  const std::uint8_t px[4] = {color.r, color.g, color.b, color.a};
  // kBytes is 64 × 64 × 4 = 16384, so the loop writes the 4-byte pattern 4096 times.
  for (std::size_t i = 0; i < kBytes; i += 4) std::memcpy(tile->bytes.data() + i, px, 4);
  return tile;
}

TileTable::TileTable(Size size, std::vector<TilePtr> tiles)
    : size_(size), columns_(tilesAcross(size.width)), rows_(tilesAcross(size.height)), tiles_(std::move(tiles)) {}

std::shared_ptr<const TileTable> TileTable::create(Size size) {
  if (!isValidCanvasSize(size)) return nullptr;
  // A 131 × 67 canvas gives (131 + 63) / 64 = 3 columns and (67 + 63) / 64 = 2 rows, so 6 slots.
  // All of them are null, which means transparent.
  std::vector<TilePtr> tiles(std::size_t(tilesAcross(size.width)) * std::size_t(tilesAcross(size.height)));
  return std::make_shared<const TileTable>(size, std::move(tiles));
}

std::shared_ptr<const TileTable> TileTable::filled(Size size, Color color) {
  if (!isValidCanvasSize(size)) return nullptr;
  // Every slot points at the same single Tile object. A colour with alpha 0 allocates nothing.
  TilePtr shared = color.a == 0 ? nullptr : Tile::filled(color);
  std::vector<TilePtr> tiles(std::size_t(tilesAcross(size.width)) * std::size_t(tilesAcross(size.height)), shared);
  return std::make_shared<const TileTable>(size, std::move(tiles));
}

std::shared_ptr<const TileTable> TileTable::fromTiles(Size size, std::vector<TilePtr> tiles) {
  if (!isValidCanvasSize(size)) return nullptr;
  // The vector must hold exactly columns × rows pointers, because tile() indexes it as row ×
  // columns + column without checking.
  if (tiles.size() != std::size_t(tilesAcross(size.width)) * std::size_t(tilesAcross(size.height))) return nullptr;
  return std::make_shared<const TileTable>(size, std::move(tiles));
}

bool TileTable::isTransparent(const Tile& tile, std::int32_t validWidth, std::int32_t validHeight) {
  for (std::int32_t y = 0; y < validHeight; ++y) {
    const std::uint8_t* r = tile.row(y);
    for (std::int32_t x = 0; x < validWidth; ++x) {
      if (r[x * 4 + 3] != 0) return false;
    }
  }
  return true;
}

std::optional<Color> TileTable::uniformColor(const Tile& tile, std::int32_t validWidth, std::int32_t validHeight) {
  std::uint32_t first;
  // Whole 4-byte words are compared, so one comparison covers all four channels. Transparent
  // pixels with different colour bytes therefore count as different here.
  std::memcpy(&first, tile.row(0), 4);
  for (std::int32_t y = 0; y < validHeight; ++y) {
    const std::uint8_t* r = tile.row(y);
    for (std::int32_t x = 0; x < validWidth; ++x) {
      std::uint32_t v;
      std::memcpy(&v, r + x * 4, 4);
      if (v != first) return std::nullopt;
    }
  }
  // pixel(0, 0) has the same bytes as first.
  return tile.pixel(0, 0);
}

std::shared_ptr<const TileTable> TileTable::fromImage(const Image& image) {
  const Size size = image.size();
  if (!isValidCanvasSize(size)) return nullptr;
  const std::int32_t cols = tilesAcross(size.width), rows = tilesAcross(size.height);
  std::vector<TilePtr> tiles(std::size_t(cols) * std::size_t(rows));
  for (std::int32_t ty = 0; ty < rows; ++ty) {
    for (std::int32_t tx = 0; tx < cols; ++tx) {
      const std::int32_t x0 = tx * Tile::kSide, y0 = ty * Tile::kSide;
      // Edge tiles are clipped to the canvas. For a 131-wide canvas at tx = 2, x0 = 128 and w =
      // min(64, 3) = 3.
      const std::int32_t w = std::min(Tile::kSide, size.width - x0), h = std::min(Tile::kSide, size.height - y0);
      // The Tile's bytes{} initialiser zeroes it, so the pixels outside w × h stay transparent
      // zero.
      auto tile = std::make_shared<Tile>();
      for (std::int32_t y = 0; y < h; ++y) {
        // The image may have row padding, so the source is addressed by stride; the tile itself is
        // packed at kStride.
        std::memcpy(tile->row(y), image.bytes() + std::size_t(y0 + y) * image.stride() + std::size_t(x0) * 4,
                    std::size_t(w) * 4);
      }
      // A tile that is transparent inside its valid part stays null, as in create.
      if (!isTransparent(*tile, w, h)) tiles[std::size_t(ty) * cols + tx] = std::move(tile);
    }
  }
  return std::make_shared<const TileTable>(size, std::move(tiles));
}

Color TileTable::pixel(std::int32_t x, std::int32_t y) const {
  // Coordinates outside the canvas give a default-constructed Color, and so do pixels in null
  // tiles.
  if (x < 0 || y < 0 || x >= size_.width || y >= size_.height) return Color{};
  const TilePtr& t = tile(x / Tile::kSide, y / Tile::kSide);
  return t ? t->pixel(x % Tile::kSide, y % Tile::kSide) : Color{};
}

void TileTable::copyRows(std::int32_t y0, std::int32_t count, std::uint8_t* out) const {
  const std::size_t rowBytes = std::size_t(size_.width) * 4;
  // out moves on by width × 4 bytes per row, so the buffer must hold count × width × 4 bytes.
  for (std::int32_t y = y0; y < y0 + count; ++y, out += rowBytes) {
    const std::int32_t ty = y / Tile::kSide, iy = y % Tile::kSide;
    for (std::int32_t tx = 0; tx < columns_; ++tx) {
      const std::int32_t x0 = tx * Tile::kSide;
      // n clips the last column to the canvas width, so output rows stay packed rather than padded
      // to 64-pixel multiples.
      const std::size_t n = std::size_t(std::min(Tile::kSide, size_.width - x0)) * 4;
      const TilePtr& t = tile(tx, ty);
      // A null tile contributes zero bytes.
      if (t) std::memcpy(out + std::size_t(x0) * 4, t->row(iy), n);
      else std::memset(out + std::size_t(x0) * 4, 0, n);
    }
  }
}

std::shared_ptr<const TileTable> TileTable::withTile(std::int32_t column, std::int32_t row, TilePtr tile) const {
  // Only pointers are copied; untouched tiles are shared with this table.
  std::vector<TilePtr> tiles = tiles_;
  if (tile) {
    // For an edge tile, only the part inside the canvas is checked for transparency.
    const std::int32_t w = std::min(Tile::kSide, size_.width - column * Tile::kSide);
    const std::int32_t h = std::min(Tile::kSide, size_.height - row * Tile::kSide);
    // A transparent tile becomes null, keeping the rule that transparent tiles are never stored.
    if (isTransparent(*tile, w, h)) tile = nullptr;
  }
  tiles[std::size_t(row) * std::size_t(columns_) + std::size_t(column)] = std::move(tile);
  return std::make_shared<const TileTable>(size_, std::move(tiles));
}

}  // namespace vl
