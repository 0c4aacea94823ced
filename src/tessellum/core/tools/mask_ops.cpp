/*
 * Builds, compares and reshapes tile-based selection masks and applies them to layer tile tables.
 * Seven of the eight mask producers go through build, which visits tiles in row-major order and
 * lets a callback fill a zeroed tile. It drops tiles with no selected pixel in their on-canvas
 * part and swaps in one shared all-255 tile for tiles fully selected there; a mask with nothing
 * selected comes back null. The pixel edits write into fresh or copied tiles and pass each through
 * stored, so transparent tiles become null slots. The results are returned as new tables or as
 * diffs against the input.
 */
#include "tessellum/core/tools/mask_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vl::masks {

namespace {

constexpr std::int32_t kSide = SelectionMask::kSide;
// Mask tile (column, row) and pixel tile (column, row) must cover the same pixels, because
// paintSelected and keepSelected index both tables with one pair of coordinates.
static_assert(SelectionMask::kSide == Tile::kSide, "mask tiles line up with pixel tiles");
using MaskTile = SelectionMask::MaskTile;

// Tiles needed to cover a length, rounded up; with a side of 64, 130 pixels need (130 + 63) / 64 =
// 3 tiles.
std::int32_t across(std::int32_t pixels) { return (pixels + kSide - 1) / kSide; }

// Built once on first use (function-local static initialisation is thread-safe). full and build
// share this pointer, so fully selected tiles compare equal by pointer in sameSelection without a
// pixel scan.
std::shared_ptr<const MaskTile> fullTile() {
  static const auto tile = [] {
    auto t = std::make_shared<MaskTile>();
    t->fill(255);
    return std::shared_ptr<const MaskTile>(std::move(t));
  }();
  return tile;
}

// Width and height of the tile's part inside the size.
std::pair<std::int32_t, std::int32_t> validPart(Size size, std::int32_t column, std::int32_t row) {
  // With a side of 64 and a width of 100, column 1 gets min(64, 100 - 64) = 36 valid columns.
  // Bytes past the valid part are padding, which the scans below never read.
  return {std::min(kSide, size.width - column * kSide), std::min(kSide, size.height - row * kSide)};
}

// Reads rows with stride kSide but only the first w bytes of each, so padding never stops a tile
// from counting as fully selected; any nonzero value counts as selected.
bool wholeTileSelected(const MaskTile& tile, std::int32_t w, std::int32_t h) {
  for (std::int32_t y = 0; y < h; ++y) {
    const std::uint8_t* r = tile.data() + std::size_t(y) * kSide;
    if (std::any_of(r, r + w, [](std::uint8_t v) { return v == 0; })) return false;
  }
  return true;
}

// Mirror of the check above: true when no valid pixel is nonzero, with padding ignored.
bool tileEmpty(const MaskTile& tile, std::int32_t w, std::int32_t h) {
  for (std::int32_t y = 0; y < h; ++y) {
    const std::uint8_t* r = tile.data() + std::size_t(y) * kSide;
    if (std::any_of(r, r + w, [](std::uint8_t v) { return v != 0; })) return false;
  }
  return true;
}

// Builds a mask tile by tile; `make` fills a zeroed tile and answers whether it set anything.
MaskPtr build(Size size, const std::function<bool(std::int32_t, std::int32_t, MaskTile&)>& make) {
  const std::int32_t columns = across(size.width), rows = across(size.height);
  std::vector<std::shared_ptr<const MaskTile>> tiles(std::size_t(columns) * std::size_t(rows));
  bool any = false;
  for (std::int32_t row = 0; row < rows; ++row) {
    for (std::int32_t column = 0; column < columns; ++column) {
      auto tile = std::make_shared<MaskTile>();
      // Callbacks only write selected pixels, so the tile must start all zero.
      tile->fill(0);
      // A false answer skips the tile unchecked. A true one is still checked, since a callback
      // such as inverted's may return true for a tile it left all zero.
      if (!make(column, row, *tile)) continue;
      const auto [w, h] = validPart(size, column, row);
      if (tileEmpty(*tile, w, h)) continue;
      any = true;
      // A tile fully selected in its valid part is replaced by the shared full tile and the
      // callback's tile is released; partial tiles keep their own storage.
      tiles[std::size_t(row) * std::size_t(columns) + std::size_t(column)] =
          wholeTileSelected(*tile, w, h) ? fullTile() : std::shared_ptr<const MaskTile>(std::move(tile));
    }
  }
  // No selected pixel anywhere gives null rather than a mask whose tile slots are all null.
  if (!any) return nullptr;
  return SelectionMask::fromTiles(size, std::move(tiles));
}

// Gives a private mutable copy, or a default-constructed tile for a null (transparent) slot, so
// writes never reach the input table's tiles.
std::shared_ptr<Tile> writableCopy(const TilePtr& tile) {
  return tile ? std::make_shared<Tile>(*tile) : std::make_shared<Tile>();
}

// Returns null in place of a tile whose valid part TileTable::isTransparent reports as
// transparent, matching how tables hold transparent tiles.
TilePtr stored(std::shared_ptr<Tile> tile, Size size, std::int32_t column, std::int32_t row) {
  const auto [w, h] = validPart(size, column, row);
  if (TileTable::isTransparent(*tile, w, h)) return nullptr;
  return tile;
}

}  // namespace

MaskPtr nonEmpty(MaskPtr mask) { return mask && !mask->isEmpty() ? mask : nullptr; }

// A null argument stands for the empty selection, so null and non-null match only when the
// non-null one is empty. Equal tile pointers, both null or both the shared full tile, skip the
// scan. Otherwise only valid pixels are compared, a null tile reading as zeros, and values must
// match exactly, so 128 and 255 differ.
bool sameSelection(const SelectionMask* a, const SelectionMask* b) {
  if (a == b) return true;
  if (!a || !b) return (a ? a : b)->isEmpty();
  if (a->size() != b->size()) return false;
  for (std::int32_t row = 0; row < a->rows(); ++row) {
    for (std::int32_t column = 0; column < a->columns(); ++column) {
      const MaskTile* ta = a->tile(column, row);
      const MaskTile* tb = b->tile(column, row);
      if (ta == tb) continue;
      const auto [w, h] = validPart(a->size(), column, row);
      for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
          const std::size_t i = std::size_t(y) * kSide + std::size_t(x);
          if ((ta ? (*ta)[i] : 0) != (tb ? (*tb)[i] : 0)) return false;
        }
      }
    }
  }
  return true;
}

// Skips build and fills every slot, edge tiles included, with the shared full tile; a size
// isValidCanvasSize rejects gives null.
MaskPtr full(Size size) {
  if (!isValidCanvasSize(size)) return nullptr;
  std::vector<std::shared_ptr<const MaskTile>> tiles(std::size_t(across(size.width)) * std::size_t(across(size.height)),
                                                     fullTile());
  return SelectionMask::fromTiles(size, std::move(tiles));
}

// Calls inside only for valid pixels, in canvas coordinates, and reports whether any was set, so
// tiles the predicate never accepts skip build's emptiness scan.
MaskPtr fromPredicate(Size size, const std::function<bool(std::int32_t, std::int32_t)>& inside) {
  if (!isValidCanvasSize(size)) return nullptr;
  return build(size, [&](std::int32_t column, std::int32_t row, MaskTile& tile) {
    const auto [w, h] = validPart(size, column, row);
    bool any = false;
    for (std::int32_t y = 0; y < h; ++y) {
      for (std::int32_t x = 0; x < w; ++x) {
        if (inside(column * kSide + x, row * kSide + y)) {
          tile[std::size_t(y) * kSide + std::size_t(x)] = 255;
          any = true;
        }
      }
    }
    return any;
  });
}

// Clipping first lets a rectangle wholly off the canvas return null without visiting tiles; for
// example, rect (-5, -5, 10, 10) is tested as (0, 0, 5, 5).
MaskPtr fromRect(Size size, Rect rect) {
  const Rect r = rect.intersect(Rect{{0, 0}, size});
  if (r.isEmpty()) return nullptr;
  return fromPredicate(size, [&](std::int32_t x, std::int32_t y) { return r.contains({x, y}); });
}

MaskPtr fromRegion(const fill::Region& region) {
  if (!region || !isValidCanvasSize(region.size)) return nullptr;
  return build(region.size, [&](std::int32_t column, std::int32_t row, MaskTile& tile) {
    // Tiles with no region pixels are skipped before any row is read.
    if (region.countInTile(column, row) == 0) return false;
    const auto [w, h] = validPart(region.size, column, row);
    for (std::int32_t y = 0; y < h; ++y) {
      // Bit x of the word, counted from the least significant bit, marks pixel x of this tile row.
      const std::uint64_t bits = region.tileRow(column, row * kSide + y);
      for (std::int32_t x = 0; x < w; ++x) {
        if ((bits >> x & 1) != 0) tile[std::size_t(y) * kSide + std::size_t(x)] = 255;
      }
    }
    return true;
  });
}

// Byte 3 of each 4-byte pixel is alpha, so any nonzero alpha selects the pixel; null table tiles
// are transparent and skipped.
MaskPtr fromOpaque(const TileTable& table) {
  return build(table.size(), [&](std::int32_t column, std::int32_t row, MaskTile& tile) {
    const TilePtr& t = table.tile(column, row);
    if (!t) return false;
    const auto [w, h] = validPart(table.size(), column, row);
    for (std::int32_t y = 0; y < h; ++y) {
      for (std::int32_t x = 0; x < w; ++x) {
        if (t->row(y)[x * 4 + 3] != 0) tile[std::size_t(y) * kSide + std::size_t(x)] = 255;
      }
    }
    return true;
  });
}

MaskPtr inverted(const SelectionMask& mask) {
  return build(mask.size(), [&](std::int32_t column, std::int32_t row, MaskTile& tile) {
    const MaskTile* t = mask.tile(column, row);
    // Writes the whole tile, padding included. A null source tile becomes fully selected and so
    // the shared full tile. Any nonzero value, partial ones too, inverts to 0, so the result holds
    // only 0 and 255.
    for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = t && (*t)[i] ? 0 : 255;
    return true;
  });
}

MaskPtr translated(const SelectionMask& mask, Point offset) {
  return build(mask.size(), [&](std::int32_t column, std::int32_t row, MaskTile& tile) {
    const auto [w, h] = validPart(mask.size(), column, row);
    bool any = false;
    for (std::int32_t y = 0; y < h; ++y) {
      for (std::int32_t x = 0; x < w; ++x) {
        // Each destination pixel pulls from (x - dx, y - dy); offset (3, 0) makes canvas column 3
        // take source column 0. Only canvas destinations are visited, so pixels moved past the
        // edge are dropped, and partial values are copied unchanged.
        const std::uint8_t v = mask.value(column * kSide + x - offset.x, row * kSide + y - offset.y);
        if (v) {
          tile[std::size_t(y) * kSide + std::size_t(x)] = v;
          any = true;
        }
      }
    }
    return any;
  });
}

Rect bounds(const SelectionMask& mask) {
  // Minima start at the canvas size and maxima at -1, so the first selected pixel sets all four.
  std::int32_t minX = mask.size().width, minY = mask.size().height, maxX = -1, maxY = -1;
  for (std::int32_t row = 0; row < mask.rows(); ++row) {
    for (std::int32_t column = 0; column < mask.columns(); ++column) {
      const MaskTile* t = mask.tile(column, row);
      if (!t) continue;
      const auto [w, h] = validPart(mask.size(), column, row);
      for (std::int32_t y = 0; y < h; ++y) {
        const std::uint8_t* r = t->data() + std::size_t(y) * kSide;
        for (std::int32_t x = 0; x < w; ++x) {
          if (!r[x]) continue;
          minX = std::min(minX, column * kSide + x), maxX = std::max(maxX, column * kSide + x);
          minY = std::min(minY, row * kSide + y), maxY = std::max(maxY, row * kSide + y);
        }
      }
    }
  }
  if (maxX < 0) return Rect{};
  // Maxima are inclusive, hence the + 1: selected pixels at x = 2 and x = 5 give origin 2 and
  // width 4. maxX still at -1 means nothing was selected.
  return Rect{{minX, minY}, {maxX - minX + 1, maxY - minY + 1}};
}

MaskPtr innerBorder(const SelectionMask& mask, std::int32_t width) {
  // Everything outside the selection's bounds is unselected, as is everything off the canvas, so
  // the work stays inside the bounds. Distances are capped at `width` + 1 (<= kMaxSide + 1).
  const Rect area = bounds(mask);
  // A width below 1 or an empty selection gives null.
  if (area.isEmpty() || width < 1) return nullptr;
  width = std::min(width, kMaxSide);
  const std::size_t w = std::size_t(area.size.width), h = std::size_t(area.size.height);
  const auto cap = std::uint16_t(width + 1);
  // Distance along the row to the nearest unselected pixel (0 for an unselected one).
  std::vector<std::uint16_t> rowDist(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    std::uint16_t run = 0;
    std::uint16_t* r = rowDist.data() + y * w;
    for (std::size_t x = 0; x < w; ++x) {
      // The forward pass counts the selected run from the area's left edge, the backward pass from
      // its right edge, and the minimum of the two is kept. The row 0 1 1 1 1 0 gives 0 1 2 2 1 0,
      // and a selected pixel at the area edge gets 1, since the area's outside is unselected.
      run = mask.value(area.origin.x + std::int32_t(x), area.origin.y + std::int32_t(y)) ? std::min<std::uint16_t>(run + 1, cap) : 0;
      r[x] = run;
    }
    run = 0;
    for (std::size_t x = w; x-- > 0;) {
      run = r[x] ? std::min<std::uint16_t>(run + 1, cap) : 0;
      r[x] = std::min(r[x], run);
    }
  }
  // Within `width` of an unselected pixel in the square metric: some row within `width` rows is
  // outside the area or has one within `width` columns. A per-column prefix count of such rows
  // answers each window at once.
  std::vector<std::uint16_t> near(w * (h + 1));
  for (std::size_t x = 0; x < w; ++x) {
    for (std::size_t y = 0; y < h; ++y) {
      // Column-major, with h + 1 entries per column; entry y + 1 counts rows 0..y of the column
      // whose row distance is at most width, unselected pixels with distance 0 included.
      near[x * (h + 1) + y + 1] = std::uint16_t(near[x * (h + 1) + y] + (rowDist[y * w + x] <= width ? 1 : 0));
    }
  }
  return fromPredicate(mask.size(), [&](std::int32_t cx, std::int32_t cy) {
    if (!area.contains({cx, cy})) return false;
    const std::int32_t x = cx - area.origin.x, y = cy - area.origin.y;
    // Unselected pixels are never part of the border.
    if (rowDist[std::size_t(y) * w + std::size_t(x)] == 0) return false;
    const std::int64_t top = std::int64_t(y) - width, bottom = std::int64_t(y) + width;
    // A window reaching past the area's top or bottom touches unselected outside rows; width 2 at
    // y = 1 gives top = -1, so the pixel is border.
    if (top < 0 || bottom >= std::int64_t(h)) return true;
    const std::uint16_t* column = near.data() + std::size_t(x) * (h + 1);
    // Rows top..bottom hold a qualifying row exactly when their prefix counts differ; width 1 at y
    // = 3 compares the count before row 2 with the count through row 4.
    return column[bottom + 1] != column[top];
  });
}

// Mismatched sizes give an empty diff. Only tiles with a mask tile are visited, and paint runs
// once per valid pixel with a nonzero mask value, on a copy. A painted tile that stores as null
// over a null slot, or matches the old tile's bytes, is left out.
TileDiff paintSelected(const TileTable& table, const SelectionMask& mask,
                       const std::function<void(std::uint8_t* pixel)>& paint) {
  TileDiff diff;
  if (mask.size() != table.size()) return diff;
  for (std::int32_t row = 0; row < mask.rows(); ++row) {
    for (std::int32_t column = 0; column < mask.columns(); ++column) {
      const MaskTile* m = mask.tile(column, row);
      if (!m) continue;
      const TilePtr& old = table.tile(column, row);
      auto tile = writableCopy(old);
      const auto [w, h] = validPart(table.size(), column, row);
      for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
          if ((*m)[std::size_t(y) * kSide + std::size_t(x)]) paint(tile->row(y) + x * 4);
        }
      }
      TilePtr next = stored(std::move(tile), table.size(), column, row);
      if (next == old || (next && old && next->bytes == old->bytes)) continue;
      diff.push_back({column, row, std::move(next)});
    }
  }
  return diff;
}

// Mismatched sizes give null. A tile is dropped where either the mask tile or the source tile is
// null.
TileTablePtr keepSelected(const TileTable& table, const SelectionMask& mask) {
  if (mask.size() != table.size()) return nullptr;
  std::vector<TilePtr> tiles(table.tiles().size());
  for (std::int32_t row = 0; row < table.rows(); ++row) {
    for (std::int32_t column = 0; column < table.columns(); ++column) {
      const MaskTile* m = mask.tile(column, row);
      const TilePtr& src = table.tile(column, row);
      if (!m || !src) continue;
      const auto [w, h] = validPart(table.size(), column, row);
      TilePtr& out = tiles[std::size_t(row) * std::size_t(table.columns()) + std::size_t(column)];
      if (wholeTileSelected(*m, w, h)) {
        // A fully selected tile reuses the source pointer, so the result shares that storage with
        // table.
        out = src;
        continue;
      }
      auto tile = std::make_shared<Tile>(*src);
      for (std::size_t i = 0; i < m->size(); ++i) {
        // Clears all four bytes of every unselected pixel, padding included; tiles left
        // transparent become null through stored.
        if (!(*m)[i]) std::memset(tile->bytes.data() + i * 4, 0, 4);
      }
      out = stored(std::move(tile), table.size(), column, row);
    }
  }
  return TileTable::fromTiles(table.size(), std::move(tiles));
}

// The rect is clipped to the table and null returned if nothing is left. Rows are packed RGBA with
// stride width * 4, so a 3x2 crop takes 24 bytes, and pixels outside the mask are skipped without
// being written.
std::shared_ptr<const Image> cropped(const TileTable& table, Rect rect, const SelectionMask* mask) {
  const Rect r = rect.intersect(Rect{{0, 0}, table.size()});
  if (r.isEmpty()) return nullptr;
  Data bytes(std::size_t(r.size.width) * std::size_t(r.size.height) * 4);
  for (std::int32_t y = 0; y < r.size.height; ++y) {
    for (std::int32_t x = 0; x < r.size.width; ++x) {
      const std::int32_t cx = r.origin.x + x, cy = r.origin.y + y;
      if (mask && !mask->value(cx, cy)) continue;
      const Color c = table.pixel(cx, cy);
      std::uint8_t* d = bytes.data() + (std::size_t(y) * std::size_t(r.size.width) + std::size_t(x)) * 4;
      d[0] = c.r, d[1] = c.g, d[2] = c.b, d[3] = c.a;
    }
  }
  return Image::create(r.size, std::move(bytes));
}

TileTablePtr tableWithImage(Size size, const Image& image, Point origin) {
  const std::int32_t columns = across(size.width), rows = across(size.height);
  std::vector<TilePtr> tiles(std::size_t(columns) * std::size_t(rows));
  const Rect placed = Rect{origin, image.size()}.intersect(Rect{{0, 0}, size});
  if (!placed.isEmpty()) {
    // Only tiles overlapping the clipped placement are built: with a side of 64 and placed rows 70
    // to 130, rows 1 and 2 run and row 3 stops, since 192 is not below 130.
    for (std::int32_t row = std::int32_t(placed.minY() / kSide); row * kSide < placed.maxY(); ++row) {
      for (std::int32_t column = std::int32_t(placed.minX() / kSide); column * kSide < placed.maxX(); ++column) {
        auto tile = std::make_shared<Tile>();
        const auto [w, h] = validPart(size, column, row);
        for (std::int32_t y = 0; y < h; ++y) {
          for (std::int32_t x = 0; x < w; ++x) {
            const std::int32_t ix = column * kSide + x - origin.x, iy = row * kSide + y - origin.y;
            // Each tile pixel maps back to image coordinates by subtracting origin; pixels beyond
            // the image are skipped, and image rows are read through the image's stride.
            if (ix < 0 || iy < 0 || ix >= image.width() || iy >= image.height()) continue;
            std::memcpy(tile->row(y) + x * 4, image.bytes() + std::size_t(iy) * image.stride() + std::size_t(ix) * 4, 4);
          }
        }
        tiles[std::size_t(row) * std::size_t(columns) + std::size_t(column)] = stored(std::move(tile), size, column, row);
      }
    }
  }
  return TileTable::fromTiles(size, std::move(tiles));
}

// Starts from base's tile pointers; tiles no lifted pixel can reach stay shared with base.
TileTablePtr placedOver(const TileTable& base, const TileTable& lifted, Point offset) {
  const Size size = base.size();
  std::vector<TilePtr> tiles = base.tiles();
  for (std::int32_t row = 0; row < base.rows(); ++row) {
    for (std::int32_t column = 0; column < base.columns(); ++column) {
      // The lifted pixels landing on this tile come from the tile-sized area moved back by the offset.
      const Rect source = Rect{{column * kSide - offset.x, row * kSide - offset.y}, {kSide, kSide}};
      bool any = false;
      // The source area can start before the table, so its top-left is clamped to 0 before
      // dividing. The outer loop stops as soon as a row of lifted tiles has yielded a non-null
      // tile.
      for (std::int32_t r = std::max<std::int64_t>(0, source.minY()) / kSide;
           r < lifted.rows() && r * kSide < source.maxY() && !any; ++r) {
        for (std::int32_t c = std::max<std::int64_t>(0, source.minX()) / kSide;
             c < lifted.columns() && c * kSide < source.maxX(); ++c) {
          if (lifted.tile(c, r)) any = true;
        }
      }
      if (!any) continue;
      TilePtr& slot = tiles[std::size_t(row) * std::size_t(base.columns()) + std::size_t(column)];
      auto tile = writableCopy(slot);
      const auto [w, h] = validPart(size, column, row);
      for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
          const Color s = lifted.pixel(column * kSide + x - offset.x, row * kSide + y - offset.y);
          if (s.a == 0) continue;
          std::uint8_t* d = tile->row(y) + x * 4;
          // An opaque source, or a destination that is fully transparent, copies the source pixel
          // as it is.
          if (s.a == 255 || d[3] == 0) {
            d[0] = s.r, d[1] = s.g, d[2] = s.b, d[3] = s.a;
            continue;
          }
          // Straight-alpha source-over, where oa > 0 because s.a > 0. Red at alpha 51 (0.2) over
          // opaque blue gives oa = 1, red 255 * 0.2 = 51, blue 255 * 0.8 = 204 and alpha 255.
          const double sa = s.a / 255.0, da = d[3] / 255.0, oa = sa + da * (1 - sa);
          const auto mix = [&](std::uint8_t sc, std::uint8_t dc) {
            return std::uint8_t(std::lround((sc * sa + dc * da * (1 - sa)) / oa));
          };
          d[0] = mix(s.r, d[0]), d[1] = mix(s.g, d[1]), d[2] = mix(s.b, d[2]);
          d[3] = std::uint8_t(std::lround(oa * 255));
        }
      }
      slot = stored(std::move(tile), size, column, row);
    }
  }
  return TileTable::fromTiles(size, std::move(tiles));
}

TileDiff diffOf(const TileTable& from, const TileTable& to) {
  TileDiff diff;
  if (from.size() != to.size()) return diff;
  for (std::int32_t row = 0; row < to.rows(); ++row) {
    for (std::int32_t column = 0; column < to.columns(); ++column) {
      // Pointer comparison only, so a tile rebuilt with identical bytes still counts as changed;
      // mismatched sizes give an empty diff.
      if (from.tile(column, row) != to.tile(column, row)) diff.push_back({column, row, to.tile(column, row)});
    }
  }
  return diff;
}

}  // namespace vl::masks
