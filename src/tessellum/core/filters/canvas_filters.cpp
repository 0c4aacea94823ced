// Filters, palettize and live filtering on the canvas's active layer. Main thread, except the
// live previews, which are computed on the global queue from copies and handed back to the
// main queue.
#include "tessellum/core/filters/canvas_filters.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/undo_manager.h"
#include "tessellum/core/edit_support.h"
#include "tessellum/core/filters/filters.h"
#include "tessellum/core/filters/parallel_rows.h"
#include "tessellum/core/guarded.h"
#include "tessellum/core/notifications.h"
#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/tools/tool.h"
#include "tessellum/core/undo.h"

namespace vl {

// Holds one live-filtering run: the layer, the pixels and selection captured at begin, and the
// single pending request. It is shared between the canvas, the main-queue turn and the worker, and
// it outlives the canvas's pointer to it. Comparing pointers with CanvasFilters::session tells a
// stale callback that it belongs to an ended run.
struct LiveFilterSession {
  std::shared_ptr<Layer> layer;
  // The layer's tiles at begin: what a discard puts back.
  TileTablePtr originalTiles;
  // The image that begin received. A request made with this same object reuses it instead of
  // copying it, and the commit filters it again from scratch.
  std::shared_ptr<const Image> original;
  // The selection at begin. Previews and the commit keep to it even if the canvas's selection
  // changes in the meantime.
  std::shared_ptr<const SelectionMask> selection;
  // The latest request not yet computed, and whether a main-queue turn or a computation is
  // under way (one of each at most). Main thread.
  std::shared_ptr<ImageFilter> pendingFilter;
  // Both of these are moved out and nulled together when a computation starts, so a non-null
  // pendingFilter means there is work waiting.
  std::shared_ptr<const Image> pendingImage;
  bool turnScheduled = false;
  bool computing = false;
};

namespace {

// These are the undo action names that the undo manager shows. The tests expect exactly "Filter"
// and "Palettize".
constexpr const char* kFilterAction = "Filter";
constexpr const char* kPalettizeAction = "Palettize";
// The nearest-colour lookups palettize keeps.
constexpr std::size_t kNearestCacheEntries = 32768;

// Posts with the canvas as the sender, which is what observers registered on that canvas listen
// for.
void post(const Canvas& canvas, const char* name, platform::UserInfo info = {}) {
  platform::NotificationCenter::defaultCenter().post(name, &canvas, std::move(info));
}

// Builds the user info for a layer-pixels change. Without a rect, the key is left out and
// observers get no bounds.
platform::UserInfo pixelInfo(std::optional<Rect> rect) {
  platform::UserInfo info{{CanvasLayerKey, kCanvasLayerPixels}};
  if (rect) info.emplace(ChangedRectKey, valueWithRect(*rect));
  return info;
}

// The canvases with live filtering in progress, for the undo hook. Main thread.
std::vector<std::weak_ptr<Canvas>>& liveCanvases() {
  // This is a function-local static, so the list is created on first use. It holds weak pointers,
  // so it never keeps a canvas alive.
  static std::vector<std::weak_ptr<Canvas>> canvases;
  return canvases;
}

// Removes this canvas, and also prunes every entry whose canvas is already gone, so the list
// cannot grow with dead entries.
void forgetLiveCanvas(const Canvas* canvas) {
  auto& list = liveCanvases();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const std::weak_ptr<Canvas>& w) {
                              auto c = w.lock();
                              return !c || c.get() == canvas;
                            }),
             list.end());
}

// Installed as the live-filter discard hook. It ends every live run as a discard on each canvas
// that still exists.
void discardEveryLiveFiltering() {
  const auto list = liveCanvases();  // a copy: each discard edits the list
  for (const auto& weak : list) {
    if (auto canvas = weak.lock()) canvas->discardLiveFiltering();
  }
}

// Remembers nearest-colour answers in kNearestCacheEntries slots by hashed RGB (a newer answer
// replaces an older one in its slot): no allocation while palettizing.
class NearestCache {
 public:
  // All slots are value-initialised with key 0. Because key 0 lacks kValid, an empty slot never
  // matches, not even pure black (rgb 0).
  NearestCache() : slots_(kNearestCacheEntries) {}
  const Color* find(std::uint32_t rgb) const {
    const Slot& s = slots_[index(rgb)];
    // A hit needs the full key, not just the same slot. Two colours that hash to one slot
    // therefore never return each other's answer.
    return s.key == (rgb | kValid) ? &s.color : nullptr;
  }
  // Overwrites whatever was in the slot. A later miss on the evicted colour just searches the
  // palette again.
  void insert(std::uint32_t rgb, Color color) { slots_[index(rgb)] = {rgb | kValid, color}; }

 private:
  // Bit 24 lies above the 24 RGB bits, so it marks a slot as filled without clashing with any
  // colour.
  static constexpr std::uint32_t kValid = 1u << 24;
  struct Slot {
    std::uint32_t key = 0;
    Color color;
  };
  // Multiplies the 24-bit RGB, keeps the high bits from bit 17 up, and wraps the result into the
  // slot count.
  static std::size_t index(std::uint32_t rgb) { return std::size_t((rgb * 2654435761u) >> 17) % kNearestCacheEntries; }
  std::vector<Slot> slots_;
};

// The pixels with alpha > 0 replaced by their nearest palette colour, alpha kept. Bands of rows
// run on the global queue, each with its own cache of lookups.
std::shared_ptr<const Image> palettized(const Image& image, const std::vector<Color>& palette) {
  // Works on a copy of the bytes. The source image stays untouched, and a new Image is built from
  // the result.
  Data out = image.data();
  // Each band is four times the usual band height for this width. Every band builds its own cache,
  // so threads share no mutable state. The result is false when not every band completed, and then
  // nothing is returned.
  const bool complete = detail::parallelRows(image.height(), detail::rowsPerBandFor(image.width()) * 4,
                                             [&](std::int32_t y0, std::int32_t y1) {
    NearestCache nearest;
    const std::size_t end = std::size_t(y1) * image.stride();
    for (std::size_t i = std::size_t(y0) * image.stride(); i < end; i += 4) {
      std::uint8_t* p = out.data() + i;
      // Fully transparent pixels keep their RGB as well as their alpha.
      if (p[3] == 0) continue;
      // The key packs R, G and B into the low three bytes, in the same layout that NearestCache
      // expects.
      const std::uint32_t key = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
      Color found;
      if (const Color* hit = nearest.find(key)) {
        found = *hit;
      } else {
        // Squared RGB distance; the strict comparison keeps the first of equal candidates.
        std::int32_t best = std::numeric_limits<std::int32_t>::max();
        // Worked example: pixel (200,30,20) against red gives 55²+30²+20² = 4325, and against grey
        // (128,128,128) gives 72²+98²+108² = 26452. Red wins. Palette alpha is never read.
        for (const Color& c : palette) {
          const std::int32_t dr = c.r - p[0], dg = c.g - p[1], db = c.b - p[2];
          const std::int32_t d = dr * dr + dg * dg + db * db;
          if (d < best) {
            best = d;
            found = c;
          }
        }
        nearest.insert(key, found);
      }
      // Only the colour channels are written, so the pixel's own alpha survives.
      p[0] = found.r;
      p[1] = found.g;
      p[2] = found.b;
    }
  });
  // A null result makes the callers skip the change entirely.
  return complete ? Image::create(image.size(), std::move(out)) : nullptr;
}

}  // namespace

// Builds a fresh table from the image, then swaps back the old tile wherever the pixels match.
// Undo history and the previews therefore share memory for untouched tiles. A size mismatch, or a
// failed build, gives nullptr.
TileTablePtr tilesReusingUnchanged(const TileTable& old, const Image& image, Rect* changed) {
  auto fresh = TileTable::fromImage(image);
  if (!fresh || fresh->size() != old.size()) return nullptr;
  // A copy of the fresh tile pointers, edited in place. It is laid out row-major, like
  // old.tile(column, row).
  std::vector<TilePtr> tiles = fresh->tiles();
  Rect bounds;
  const Size size = old.size();
  for (std::int32_t row = 0; row < old.rows(); ++row) {
    for (std::int32_t column = 0; column < old.columns(); ++column) {
      TilePtr& slot = tiles[std::size_t(row) * std::size_t(old.columns()) + std::size_t(column)];
      const TilePtr& before = old.tile(column, row);
      // Identical pointers, including both null, cannot differ. They add nothing to the bounds.
      if (slot == before) continue;
      // Edge tiles are clipped to the canvas. With width 70, a tile in column 1 covers only 70 −
      // kSide columns, and only those are compared.
      const std::int32_t width = std::min(Tile::kSide, size.width - column * Tile::kSide);
      const std::int32_t height = std::min(Tile::kSide, size.height - row * Tile::kSide);
      // firstColumn starts at width and lastColumn at −1, so the first changed row's span replaces
      // them through min and max.
      std::int32_t firstRow = -1, lastRow = -1, firstColumn = width, lastColumn = -1;
      static const Tile kClear{};
      // A null tile is compared as a default-constructed Tile, so a missing tile and a present one
      // can be compared pixel by pixel.
      const Tile& now = slot ? *slot : kClear;
      const Tile& was = before ? *before : kClear;
      const auto same = [&](std::int32_t x, std::int32_t y) {
        return std::memcmp(now.row(y) + std::size_t(x) * 4, was.row(y) + std::size_t(x) * 4, 4) == 0;
      };
      for (std::int32_t y = 0; y < height; ++y) {
        // Whole-row comparison first. Only rows that differ pay for the per-pixel scan.
        if (std::memcmp(now.row(y), was.row(y), std::size_t(width) * 4) == 0) continue;
        if (firstRow < 0) firstRow = y;
        lastRow = y;
        // Only the row's changed span matters: scan in from both ends.
        std::int32_t left = 0, right = width - 1;
        while (same(left, y)) ++left;
        while (same(right, y)) --right;
        // Neither inward scan can run past the row: the row is known to differ, so both stop at a
        // differing pixel.
        firstColumn = std::min(firstColumn, left);
        lastColumn = std::max(lastColumn, right);
      }
      if (firstRow < 0) {
        slot = before;  // unchanged: keep sharing the old tile
        continue;
      }
      // Converts tile-local bounds to canvas coordinates and grows the overall rectangle. The
      // rectangle stays empty when every tile matched.
      bounds = bounds.unite(Rect{{column * Tile::kSide + firstColumn, row * Tile::kSide + firstRow},
                                 {lastColumn - firstColumn + 1, lastRow - firstRow + 1}});
    }
  }
  // The bounds are optional output. A null pointer just skips them.
  if (changed) *changed = bounds;
  return TileTable::fromTiles(size, std::move(tiles));
}

// The mask value m weighs filtered against original per colour channel, with rounding. For m = 0:
// (s·255 + 127)/255 = s exactly. For m = 128, d = 255, s = 0: 32767/255 gives 128.
std::shared_ptr<const Image> limitedToSelection(const Image& original, std::shared_ptr<const Image> filtered,
                                                const SelectionMask* mask) {
  // Without a mask, or when the filter produced nothing, the filtered image (or null) is returned
  // as is.
  if (!mask || !filtered) return filtered;
  Data out = filtered->data();
  const std::int32_t w = original.width();
  for (std::int32_t y = 0; y < original.height(); ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const std::uint32_t m = mask->value(x, y);
      // Fully selected pixels keep the filtered value, alpha included.
      if (m == 255) continue;
      // Both images are indexed as tightly packed rows of width·4 bytes, sized like the original.
      std::uint8_t* d = out.data() + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4;
      const std::uint8_t* s = original.bytes() + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4;
      for (int c = 0; c < 3; ++c) d[c] = std::uint8_t((d[c] * m + s[c] * (255 - m) + 127) / 255);
      // Alpha always comes from the original, even for partly selected pixels.
      d[3] = s[3];
    }
  }
  return Image::create(original.size(), std::move(out));
}

// Swaps the tile pointer under the canvas mutex, so drawing threads reading snapshots see either
// the old table or the new one.
void CanvasFilters::setLayerTiles(Canvas& canvas, Layer& layer, TileTablePtr tiles) {
  std::unique_lock lock(canvas.mutex_);
  layer.tiles_ = std::move(tiles);
  canvas.noteChangedLocked();
}

void CanvasFilters::commitLayerTiles(Canvas& canvas, const std::shared_ptr<Layer>& layer, TileTablePtr tiles,
                                     std::optional<Rect> rect, const char* actionName) {
  // Ends any live run first, so a preview is never left in the layer under a committed change.
  canvas.discardLiveFiltering();
  // Captured before the swap. This is what the undo step puts back.
  TileTablePtr previous = layer->tiles_;
  setLayerTiles(canvas, *layer, std::move(tiles));
  std::weak_ptr<Canvas> weakCanvas = canvas.weak_from_this();
  // The step holds the canvas weakly, so history does not keep a closed canvas alive.
  registerUndoStep(&canvas, canvas.undoManager(), actionName,
                   [weakCanvas, layer, previous, rect, actionName](platform::UndoManager& um) {
                     auto c = weakCanvas.lock();
                     // Undo fails instead of applying stale tiles in three cases: the canvas is
                     // gone, the layer moved to another canvas, or the layer size no longer
                     // matches (for example after scaling).
                     if (!c || layer->canvas() != c || layer->size() != previous->size()) {
                       return um.failCurrentAction();
                     }
                     // Re-entering commitLayerTiles during undo registers the reverse step, which
                     // is how redo works; the tests undo and redo this way.
                     commitLayerTiles(*c, layer, previous, rect, actionName);
                   });
  platform::UserInfo info = pixelInfo(rect);
  info.emplace(LayerKey, layer);
  post(canvas, CanvasChangedNotificationName, std::move(info));
}

// Reads the fields without the lock, which is enough on the main thread, the only writer. Tile
// tables are shared, not copied.
CanvasFilters::Contents CanvasFilters::contentsOf(const Canvas& canvas) {
  Contents contents{canvas.size_, {}, canvas.selection_};
  for (const auto& layer : canvas.layers_) contents.layers.emplace_back(layer, layer->tiles_);
  return contents;
}

void CanvasFilters::replaceContents(Canvas& canvas, Contents contents, const char* actionName) {
  canvas.discardLiveFiltering();
  // Snapshotted before the change, for the undo step.
  Contents previous = contentsOf(canvas);
  {
    std::unique_lock lock(canvas.mutex_);
    canvas.size_ = contents.size;
    // The layer objects are reused and only their tile tables change. The tests check that the
    // same layer objects survive a scale.
    for (auto& [layer, tiles] : contents.layers) layer->tiles_ = tiles;
    canvas.selection_ = contents.selection;
    canvas.noteChangedLocked();
  }
  std::weak_ptr<Canvas> weakCanvas = canvas.weak_from_this();
  registerUndoStep(&canvas, canvas.undoManager(), actionName,
                   [weakCanvas, previous, actionName](platform::UndoManager& um) {
                     auto c = weakCanvas.lock();
                     // The layers must be the same ones, in the same order, as at the change.
                     bool same = c && c->layers_.size() == previous.layers.size();
                     for (std::size_t i = 0; same && i < previous.layers.size(); ++i) {
                       same = c->layers_[i] == previous.layers[i].first;
                     }
                     if (!same) return um.failCurrentAction();
                     replaceContents(*c, previous, actionName);
                   });
  // SizeChanged goes first, then the full refresh, and the tests check that order.
  post(canvas, CanvasSizeChangedNotificationName);
  platform::UserInfo info = pixelInfo(std::nullopt);
  info.emplace(ShouldRefreshAllLayersKey, true);
  post(canvas, CanvasChangedNotificationName, std::move(info));
}

void Canvas::applyFilter(const ImageFilter& filter) {
  // Any pending tool state is finished before the filter reads the layer.
  endPendingToolState(*this);
  discardLiveFiltering();
  auto layer = activeLayer();
  if (!layer) return;
  detail::guarded([&] {
    // The filter reads a whole-layer image. A failure to build one changes nothing.
    auto original = layer->createQuickImage();
    if (!original) return;
    auto result = limitedToSelection(*original, filter.apply(*original), selection_.get());
    Rect changed;
    auto tiles = result ? tilesReusingUnchanged(*layer->tiles(), *result, &changed) : nullptr;
    // When the filter fails, or changes no pixel, there is no undo step and no notification.
    if (!tiles || changed.isEmpty()) return;
    CanvasFilters::commitLayerTiles(*this, layer, std::move(tiles), changed, kFilterAction);
  });
}

void Canvas::limitActiveLayerToPalette(const Palette& palette) {
  endPendingToolState(*this);
  discardLiveFiltering();
  // The colours are copied once here. An empty palette returns before anything is read, so the
  // layer stays untouched.
  const ColorArray colors = palette.colors();
  auto layer = activeLayer();
  if (!layer || colors.count() == 0) return;
  detail::guarded([&] {
    auto original = layer->createQuickImage();
    if (!original) return;
    auto result = limitedToSelection(*original, palettized(*original, colors.colors()), selection_.get());
    Rect changed;
    auto tiles = result ? tilesReusingUnchanged(*layer->tiles(), *result, &changed) : nullptr;
    if (!tiles || changed.isEmpty()) return;
    CanvasFilters::commitLayerTiles(*this, layer, std::move(tiles), changed, kPalettizeAction);
  });
}

bool Canvas::beginLiveFilteringOriginalImage(std::shared_ptr<const Image> original) {
  // Begin is refused when a run is already active, when the image is null or a different size from
  // the canvas, or when there is no active layer or it is hidden. The caller then gets false and
  // nothing changes.
  if (liveFilter_ || !original || original->size() != size_) return false;
  auto layer = activeLayer();
  if (!layer || !layer->visible()) return false;
  return detail::guarded([&] {
    auto session = std::make_shared<LiveFilterSession>();
    session->layer = layer;
    // The committed tiles at this point; discard and commit both start again from these.
    session->originalTiles = layer->tiles();
    session->original = std::move(original);
    session->selection = selection_;
    liveCanvases().push_back(weak_from_this());
    liveFilter_ = std::move(session);
    // The previews live in the layer until the end; a save meanwhile writes what was there before.
    holdCommittedTiles(*layer);
    // Set on every begin, so undo can end every live run through discardEveryLiveFiltering.
    setLiveFilterDiscardHook(discardEveryLiveFiltering);
    return true;
  });
}

namespace {

// Main thread: starts computing the session's latest request unless one is computing.
void startLivePreview(std::weak_ptr<Canvas> weakCanvas, std::shared_ptr<LiveFilterSession> session);

// Main thread: shows a computed preview if the session is still the canvas's, then starts the
// request that came in meanwhile.
void finishLivePreview(const std::weak_ptr<Canvas>& weakCanvas, const std::shared_ptr<LiveFilterSession>& session,
                       TileTablePtr tiles, Rect changed) {
  // Cleared first, even for a stale session, so no later call on that session is blocked by it.
  session->computing = false;
  auto canvas = weakCanvas.lock();
  // A preview for an ended or replaced run is dropped.
  if (!canvas || CanvasFilters::session(*canvas) != session) return;
  // A null tiles value means the worker's filter failed. Then nothing is shown, but the pending
  // request still starts.
  if (tiles && session->layer->canvas() == canvas) {
    canvas->showTransientTiles(*session->layer, std::move(tiles));
    post(*canvas, CanvasTempChangedNotificationName, pixelInfo(changed));
  }
  // The next request starts at once, in this same turn, without scheduling another one.
  if (session->pendingFilter) startLivePreview(weakCanvas, session);
}

void startLivePreview(std::weak_ptr<Canvas> weakCanvas, std::shared_ptr<LiveFilterSession> session) {
  // This turn is now running, so applyLiveFilter may schedule another one.
  session->turnScheduled = false;
  auto canvas = weakCanvas.lock();
  // The session must still be current, nothing may be computing, and there must be a request.
  // Otherwise nothing starts, and a request waiting behind a computation is started by
  // finishLivePreview.
  if (!canvas || CanvasFilters::session(*canvas) != session || session->computing || !session->pendingFilter) return;
  session->computing = true;
  auto filter = std::move(session->pendingFilter);
  auto image = std::move(session->pendingImage);
  session->pendingFilter = nullptr;
  session->pendingImage = nullptr;
  // Everything the worker reads is immutable or its own copy.
  TileTablePtr shown = session->layer->tiles();
  auto selection = session->selection;
  platform::DispatchQueue::global(platform::QoS::userInitiated)->async(
      [weakCanvas, session, filter, image, shown, selection] {
        // Global queue: the filter splits its rows over the pool and this thread takes bands too.
        TileTablePtr tiles;
        Rect changed;
        detail::guarded([&] {
          auto result = limitedToSelection(*image, filter->apply(*image), selection.get());
          if (result) tiles = tilesReusingUnchanged(*shown, *result, &changed);
          // The lambda returns a value only to match guarded's form; the outcome travels through
          // tiles and changed.
          return 0;
        });
        // The result goes back to the main queue, where the session flags may be touched. The
        // reply is posted even when the computation failed, so computing is always cleared.
        platform::MainQueue::shared()->async(
            [weakCanvas, session, tiles, changed] { finishLivePreview(weakCanvas, session, tiles, changed); });
      });
}

}  // namespace

void Canvas::applyLiveFilter(const ImageFilter& filter, const Image& original) {
  auto session = liveFilter_;
  // An image of another size is ignored, and so is a call with no run in progress.
  if (!session || original.size() != size_) return;
  detail::guarded([&] {
    // The panel keeps changing its filter object: the request keeps the values of now.
    session->pendingFilter = filter.copy();
    // Reuses the begin image when the caller passes that very object; any other image is copied,
    // because the worker reads it later.
    session->pendingImage =
        &original == session->original.get() ? session->original : std::make_shared<const Image>(original);
    // When the filter cannot be copied, the request is dropped and no turn is scheduled.
    if (!session->pendingFilter) return;
    if (session->turnScheduled || session->computing) return;  // the latest request is picked up then
    session->turnScheduled = true;
    std::weak_ptr<Canvas> weakCanvas = weak_from_this();
    // Deferring to a main-queue turn means ten calls in one turn leave only the last request, and
    // only that one is computed.
    platform::MainQueue::shared()->async([weakCanvas, session] { startLivePreview(weakCanvas, session); });
  });
}

void Canvas::endLiveFilteringAndCommit(const ImageFilter* filter) {
  // liveFilter_ is cleared before anything else. The nested discard inside commitLayerTiles then
  // finds no session and does not re-enter.
  auto session = std::move(liveFilter_);
  if (!session) return;
  liveFilter_ = nullptr;
  forgetLiveCanvas(this);
  auto& layer = session->layer;
  // Releases the hold taken at begin, whether this ends as a commit or a discard.
  releaseCommittedTiles(*layer);
  // If the layer left this canvas, nothing is restored or committed.
  if (layer->canvas().get() != this) return;
  // The original first, silently: the commit's undo step then restores exactly it.
  CanvasFilters::setLayerTiles(*this, *layer, session->originalTiles);
  if (!filter) {
    post(*this, CanvasTempChangedNotificationName, pixelInfo(std::nullopt));
    return;
  }
  detail::guarded([&] {
    // The committed result is computed again from the begin image. It does not depend on which
    // previews arrived.
    auto result = limitedToSelection(*session->original, filter->apply(*session->original), session->selection.get());
    Rect changed;
    auto tiles = result ? tilesReusingUnchanged(*session->originalTiles, *result, &changed) : nullptr;
    // A failed filter ends as a discard: the original is already back, and observers only need a
    // redraw.
    if (!tiles) {
      post(*this, CanvasTempChangedNotificationName, pixelInfo(std::nullopt));
      return;
    }
    // No rect is given, so observers redraw the whole layer.
    CanvasFilters::commitLayerTiles(*this, layer, std::move(tiles), std::nullopt, kFilterAction);
  });
}

void Canvas::discardLiveFiltering() {
  // Does nothing when no run is active, so callers can use it before any change.
  if (liveFilter_) endLiveFilteringAndCommit(nullptr);
}

}  // namespace vl
