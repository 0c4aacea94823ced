/*
 * Gives the pixel tools their shared steps: refusing a stroke on a hidden layer, posting the
 * temporary and committed change notifications, building tile diffs for a masked paint or a flood
 * fill, and committing a diff as one undoable step. paintMasked and fillMasked only read the table
 * and return a TileDiff of changed tiles, with null standing for a transparent tile. commitTiles
 * then applies that diff, stores the new table, registers the inverse diff with the canvas's undo
 * manager and posts CanvasChanged. Each undo or redo closure applies its diff and registers the
 * opposite one, so a step can be undone and redone repeatedly.
 */
#include "tessellum/core/tools/tool_support.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/notification_center.h"
#include "platform/undo_manager.h"
#include "tessellum/core/notifications.h"

namespace vl::tools {

namespace {
constexpr const char* kHiddenLayerTitle = "Layer Hidden";
constexpr const char* kHiddenLayerMessage = "Show the layer before drawing on it.";
constexpr std::int32_t kSide = Tile::kSide;
static_assert(stroke::CoverageMask::kSide == Tile::kSide, "the stroke mask's tiles are the layer's tiles");

// A writable copy of a tile (transparent for null).
std::shared_ptr<Tile> copyOf(const TilePtr& tile) {
  // Copy-constructed: no zeroing of a tile about to be overwritten.
  return tile ? std::make_shared<Tile>(*tile) : std::make_shared<Tile>();
}

// The tile as stored: null when transparent inside the table's valid part.
TilePtr normalised(std::shared_ptr<Tile> tile, const TileTable& table, std::int32_t column, std::int32_t row) {
  // Edge tiles only count their part inside the layer: for a layer one and a half tiles wide, the
  // second column gets w of half a side, so pixels past the layer's edge never keep a tile alive.
  const std::int32_t w = std::min(kSide, table.size().width - column * kSide);
  const std::int32_t h = std::min(kSide, table.size().height - row * kSide);
  if (TileTable::isTransparent(*tile, w, h)) return nullptr;
  return tile;
}

// Pointer equality settles shared tiles at once; one null and one stored tile always differ, even
// if the stored tile happens to be transparent.
bool sameTile(const TilePtr& a, const TilePtr& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return a->bytes == b->bytes;
}

}  // namespace

std::shared_ptr<Layer> drawableLayer(const Canvas& canvas) {
  auto layer = canvas.activeLayer();
  if (!layer) return nullptr;
  // A hidden layer is refused with an alert so the stroke is not lost without notice; no active
  // layer returns null with no alert.
  if (!layer->visible()) {
    detail::reportAlert(kHiddenLayerTitle, kHiddenLayerMessage);
    return nullptr;
  }
  return layer;
}

void strokePreview(Context& context, const Path& path) {
  if (path.isEmpty()) return;
  context.saveGState();
  context.setStrokeColor(kPreviewOutline);
  context.setLineWidth(kPreviewLineWidth);
  context.strokePath(path);
  context.restoreGState();
}

void postTemp(const Canvas& canvas, std::int64_t kind, Rect rect) {
  // An empty rectangle posts nothing here, unlike postLayerChanged, which posts whatever rectangle
  // it is given.
  if (rect.isEmpty()) return;
  platform::NotificationCenter::defaultCenter().post(
      CanvasTempChangedNotificationName, &canvas, {{CanvasLayerKey, kind}, {ChangedRectKey, valueWithRect(rect)}});
}

void postLayerChanged(const Canvas& canvas, const std::shared_ptr<Layer>& layer, Rect rect) {
  platform::NotificationCenter::defaultCenter().post(
      CanvasChangedNotificationName, &canvas,
      {{CanvasLayerKey, kCanvasLayerPixels}, {ChangedRectKey, valueWithRect(rect)}, {LayerKey, layer}});
}

TileDiff paintMasked(const TileTable& table, const stroke::CoverageMask& mask, const PixelPainter& paint) {
  TileDiff diff;
  for (std::int32_t row = 0; row < mask.rows(); ++row) {
    for (std::int32_t column = 0; column < mask.columns(); ++column) {
      const std::uint8_t* marks = mask.tile(column, row);
      // A null mask tile means the stroke never reached it, so its layer tile is neither copied
      // nor compared.
      if (!marks) continue;
      const TilePtr& old = table.tile(column, row);
      auto tile = copyOf(old);
      // The painter gets the address of each marked pixel's 4 bytes and rewrites them in place on
      // the copy, never on the shared old tile.
      for (std::size_t i = 0; i < std::size_t(kSide) * kSide; ++i) {
        if (marks[i]) paint(tile->bytes.data() + i * 4);
      }
      TilePtr stored = normalised(std::move(tile), table, column, row);
      // Only tiles that differ from the stored one enter the diff, so a paint that changes nothing
      // yields an empty diff and commitTiles does nothing.
      if (!sameTile(stored, old)) diff.push_back({column, row, std::move(stored)});
    }
  }
  return diff;
}

namespace {

// Writes `word` into the pixels of one tile row whose bit is set in `bits`; answers the changed
// bits of the row (zero when it already held the colour there).
std::uint32_t paintRow(std::uint8_t* row, std::uint64_t bits, std::uint32_t word) {
#if defined(__SSE2__)
  // Each 32-bit lane holds one pixel; lane k tests bit k of a 4-bit nibble, so nibble 0b0101
  // selects pixels 0 and 2 of the group.
  const __m128i colour = _mm_set1_epi32(std::int32_t(word));
  const __m128i lanes = _mm_set_epi32(8, 4, 2, 1);
  __m128i changed = _mm_setzero_si128();
  for (std::int32_t x = 0; x < kSide; x += 4) {
    const auto nibble = std::int32_t((bits >> x) & 0xf);
    // Groups with no marked pixel are neither loaded nor stored.
    if (nibble == 0) continue;
    const __m128i mask = _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(nibble), lanes), lanes);
    auto* p = reinterpret_cast<__m128i*>(row + std::size_t(x) * 4);
    const __m128i current = _mm_loadu_si128(p);
    // Marked lanes take the colour, unmarked lanes keep their bytes; the XOR with the old value
    // collects any differing bit.
    const __m128i next = _mm_or_si128(_mm_and_si128(mask, colour), _mm_andnot_si128(mask, current));
    changed = _mm_or_si128(changed, _mm_xor_si128(next, current));
    _mm_storeu_si128(p, next);
  }
  // The two shifts OR all four lanes into lane 0, so the result is nonzero exactly when some pixel
  // changed.
  changed = _mm_or_si128(changed, _mm_srli_si128(changed, 8));
  changed = _mm_or_si128(changed, _mm_srli_si128(changed, 4));
  return std::uint32_t(_mm_cvtsi128_si32(changed));
#else
  std::uint32_t changed = 0;
  // Visits each set bit from the lowest; clearing it with bits & (bits - 1) ends the loop after
  // the last marked pixel.
  for (; bits != 0; bits &= bits - 1) {
    std::uint8_t* p = row + std::size_t(std::countr_zero(bits)) * 4;
    std::uint32_t current;
    std::memcpy(&current, p, 4);
    changed |= current ^ word;
    std::memcpy(p, &word, 4);
  }
  return changed;
#endif
}

}  // namespace

TileDiff fillMasked(const TileTable& table, const fill::Region& region, Color color) {
  TileDiff diff;
  const Rect bounds = region.bounds;
  // The region must match the table's size because its tile and row queries use the same
  // coordinates; otherwise no tile is changed.
  if (!region || region.size != table.size() || bounds.isEmpty()) return diff;
  const std::int32_t width = table.size().width;
  std::uint32_t word;
  const std::uint8_t px[4] = {color.r, color.g, color.b, color.a};
  // The bytes are copied in r, g, b, a order, matching each pixel in a tile, so one 32-bit store
  // writes a whole pixel whatever the machine's byte order.
  std::memcpy(&word, px, 4);
  // One tile of the colour shared by every tile the fill covers wholly; and the last old tile
  // found to hold only the colour already (layers share such tiles).
  TilePtr solid;
  const Tile* lastAlreadyFilled = nullptr;
  // Only tiles meeting the bounds are visited: bounds exactly two tiles wide from x 0 visit
  // columns 0 and 1 only, since column 2 starts at maxX.
  for (std::int32_t row = std::int32_t(bounds.minY() / kSide); row * kSide < bounds.maxY(); ++row) {
    for (std::int32_t column = std::int32_t(bounds.minX() / kSide); column * kSide < bounds.maxX(); ++column) {
      const std::int32_t x0 = column * kSide, y0 = row * kSide;
      const std::int32_t w = std::min(kSide, width - x0), h = std::min(kSide, table.size().height - y0);
      const TilePtr& old = table.tile(column, row);
      const std::size_t marked = region.countInTile(column, row);
      if (marked == 0) continue;
      // The whole part of the tile inside the layer is marked, so the tile can be replaced
      // outright instead of painted pixel by pixel.
      if (marked == std::size_t(w) * std::size_t(h)) {
        if (color.a == 0) {
          // Filling with a transparent colour makes the tile null; an already-null tile stays out
          // of the diff.
          if (old) diff.push_back({column, row, nullptr});
          continue;
        }
        // Tiles shared between positions are checked only once; only full-size tiles are
        // remembered, because an edge tile's uniformColor covered just its w by h part.
        if (old && old.get() == lastAlreadyFilled) continue;
        if (old && TileTable::uniformColor(*old, w, h) == color) {
          if (w == kSide && h == kSide) lastAlreadyFilled = old.get();
          continue;
        }
        // Created on first need and shared by every wholly covered tile of this fill.
        if (!solid) solid = Tile::filled(color);
        diff.push_back({column, row, solid});
        continue;
      }
      auto tile = copyOf(old);
      std::uint32_t changed = 0;
      // Masks off columns past the layer's edge: w of 10 gives 0x3ff, leaving only the low 10
      // columns.
      const std::uint64_t valid = w == kSide ? ~0ull : (1ull << w) - 1;
      for (std::int32_t y = 0; y < h; ++y) {
        if (const std::uint64_t bits = region.tileRow(column, y0 + y) & valid) changed |= paintRow(tile->row(y), bits, word);
      }
      if (!changed) continue;
      // A tile holding the (visible) colour is not transparent.
      diff.push_back({column, row, color.a != 0 ? TilePtr(std::move(tile)) : normalised(std::move(tile), table, column, row)});
    }
  }
  return diff;
}

void registerTilesStep(Canvas& canvas, const std::shared_ptr<Layer>& layer, TileDiff undoDiff, Rect rect,
                       const char* actionName) {
  // The closure holds the canvas weakly, so the undo stack does not keep a closed canvas alive; a
  // canvas already gone fails the action.
  std::weak_ptr<Canvas> weakCanvas = canvas.weak_from_this();
  registerUndoStep(&canvas, canvas.undoManager(), actionName,
                   [weakCanvas, layer, undoDiff = std::move(undoDiff), rect, actionName](platform::UndoManager& um) {
                     auto c = weakCanvas.lock();
                     // A layer moved to another canvas, or a canvas resized since, no longer
                     // matches the diff's tile coordinates, so the step fails.
                     if (!c || layer->canvas() != c || layer->size() != c->size()) return um.failCurrentAction();
                     auto [table, inverse] = applyTileDiff(*layer->tiles(), undoDiff);
                     if (!c->replaceLayerTiles(*layer, std::move(table))) return um.failCurrentAction();
                     // Registering the inverse inside the undo makes it the redo step, and
                     // applying the redo registers the undo again.
                     registerTilesStep(*c, layer, std::move(inverse), rect, actionName);
                     postLayerChanged(*c, layer, rect);
                   });
}

bool commitTiles(Canvas& canvas, const std::shared_ptr<Layer>& layer, const TileDiff& diff, Rect rect,
                 const char* actionName) {
  // Nothing is applied or registered for an empty diff or a layer belonging to another canvas.
  if (diff.empty() || !layer || layer->canvas().get() != &canvas) return false;
  auto [table, inverse] = applyTileDiff(*layer->tiles(), diff);
  // Only when the canvas accepts the new table is the inverse registered and the change posted.
  if (!canvas.replaceLayerTiles(*layer, std::move(table))) return false;
  registerTilesStep(canvas, layer, std::move(inverse), rect, actionName);
  postLayerChanged(canvas, layer, rect);
  return true;
}

}  // namespace vl::tools
