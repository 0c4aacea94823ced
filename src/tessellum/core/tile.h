#pragma once
// The pixel store: 64 × 64 RGBA8 tiles (straight alpha) in an immutable table per layer.
//
// A fully transparent tile is stored as null and a uniform fill shares one tile object. Tiles
// and tables never change once shared: a change builds a new table that reuses every untouched
// tile pointer, so copies, snapshots and undo records cost pointer copies. Pixels of edge tiles
// that lie outside the table's size are ignored by every reader. Immutable objects: any thread.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "tessellum/core/image.h"
#include "tessellum/core/values.h"

namespace vl {

struct Tile {
  static constexpr std::int32_t kSide = 64;
  static constexpr std::size_t kStride = std::size_t(kSide) * 4;
  static constexpr std::size_t kBytes = kStride * kSide;

  std::array<std::uint8_t, kBytes> bytes{};

  std::uint8_t* row(std::int32_t y) { return bytes.data() + std::size_t(y) * kStride; }
  const std::uint8_t* row(std::int32_t y) const { return bytes.data() + std::size_t(y) * kStride; }
  Color pixel(std::int32_t x, std::int32_t y) const {
    const std::uint8_t* p = row(y) + std::size_t(x) * 4;
    return Color{p[0], p[1], p[2], p[3]};
  }
  // A tile of one colour everywhere.
  static std::shared_ptr<const Tile> filled(Color color);
};

using TilePtr = std::shared_ptr<const Tile>;

class TileTable {
 public:
  // A table of the size with every tile transparent; null for a size outside 1...kMaxSide.
  static std::shared_ptr<const TileTable> create(Size size);
  // Every pixel the colour; a transparent colour gives null tiles, any other one shared tile.
  static std::shared_ptr<const TileTable> filled(Size size, Color color);
  // The image's pixels; null when the image is above kMaxSide.
  static std::shared_ptr<const TileTable> fromImage(const Image& image);
  // Built from tiles in row-major order (columns() × rows() of them).
  static std::shared_ptr<const TileTable> fromTiles(Size size, std::vector<TilePtr> tiles);

  static std::int32_t tilesAcross(std::int32_t pixels) { return (pixels + Tile::kSide - 1) / Tile::kSide; }

  Size size() const { return size_; }
  std::int32_t columns() const { return columns_; }
  std::int32_t rows() const { return rows_; }
  const TilePtr& tile(std::int32_t column, std::int32_t row) const {
    return tiles_[std::size_t(row) * std::size_t(columns_) + std::size_t(column)];
  }
  const std::vector<TilePtr>& tiles() const { return tiles_; }
  // Transparent outside the size.
  Color pixel(std::int32_t x, std::int32_t y) const;
  // Copies rows [y0, y0 + count) of full width into `out` (packed, width × 4 per row).
  void copyRows(std::int32_t y0, std::int32_t count, std::uint8_t* out) const;
  // A new table with one tile replaced (a transparent tile is stored as null).
  std::shared_ptr<const TileTable> withTile(std::int32_t column, std::int32_t row, TilePtr tile) const;

  // True when a tile holds only transparent pixels inside `validWidth` × `validHeight`.
  static bool isTransparent(const Tile& tile, std::int32_t validWidth, std::int32_t validHeight);
  // The colour of a tile that holds one colour inside the valid part, if it does.
  static std::optional<Color> uniformColor(const Tile& tile, std::int32_t validWidth, std::int32_t validHeight);

  TileTable(Size size, std::vector<TilePtr> tiles);  // use the factories

 private:
  Size size_;
  std::int32_t columns_ = 0;
  std::int32_t rows_ = 0;
  std::vector<TilePtr> tiles_;
};

using TileTablePtr = std::shared_ptr<const TileTable>;

}  // namespace vl
