/*
 * Caches a layer drawn by a handler as square tiles of kTileSide points, each rendered at the
 * current pixels-per-point into its own image. Changes from setNeedsDisplay and
 * setNeedsDisplayInRect gather until one flush per main-queue turn, which merges them into the
 * pending rectangle of each existing tile. schedule() creates the tiles around the visible rect
 * and evicts idle far ones. A tile's TileWork, shared with its job under a mutex, moves from idle
 * to queued to running and back to idle. dispatch() starts a job only from idle with something
 * pending, and land() installs the result on the main queue, then dispatches again if more came
 * in.
 */
#include "editor/static_tiled_layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/dispatch_queue.h"
#include "platform/main_queue.h"

namespace velto {

namespace {

// floor, unlike truncation, maps -1 to column -1 rather than 0 whenever the side exceeds 1.
int floorDiv(double value) { return static_cast<int>(std::floor(value / StaticTiledLayer::kTileSide)); }

bool anyOpaque(const std::vector<std::uint8_t>& rgba) {
  // The buffer is RGBA, so every fourth byte starting at index 3 is alpha. A wholly transparent
  // buffer leaves the result image null.
  for (std::size_t i = 3; i < rgba.size(); i += 4) {
    if (rgba[i] != 0) return true;
  }
  return false;
}

}  // namespace

StaticTiledLayer::StaticTiledLayer(QWidget* owner, DrawingHandler handler)
    : owner_(owner), handler_(std::move(handler)) {}

StaticTiledLayer::~StaticTiledLayer() {
  // Queued jobs find the layer dead and return; running ones finish (they may be waiting on the
  // main queue) and their results are dropped.
  shared_->alive = false;
}

void StaticTiledLayer::setGeometry(QSize size, double pixelsPerPoint) {
  if (size == size_ && pixelsPerPoint == pixelsPerPoint_) return;
  size_ = size;
  pixelsPerPoint_ = pixelsPerPoint;
  tiles_.clear();  // results of jobs in flight no longer find their tile
  dirty_.clear();  // new tiles are drawn whole once they are scheduled
  dirtyEverywhere_ = false;
  // Every geometry change records the whole layer as displayed.
  displayed_.push_back(QRect(QPoint(0, 0), size_));
}

QRect StaticTiledLayer::tileRect(Key key) const {
  return QRect(key.first * kTileSide, key.second * kTileSide, kTileSide, kTileSide);
}

// Rounding up keeps fractional scales covered: a side of 100 points at 1.5 would give 150 pixels,
// and at 1.25 it gives 125.
int StaticTiledLayer::deviceSide() const { return static_cast<int>(std::ceil(kTileSide * pixelsPerPoint_)); }

QRect StaticTiledLayer::nearVisible() const {
  // The visible rect is widened by one tile on every side. It is not clipped to the layer, so
  // callers intersect it themselves.
  return lastVisible_.toAlignedRect().adjusted(-kTileSide, -kTileSide, kTileSide, kTileSide);
}

StaticTiledLayer::Tile& StaticTiledLayer::tileAt(Key key) {
  auto found = tiles_.find(key);
  if (found != tiles_.end()) return found->second;
  Tile& tile = tiles_[key];
  tile.work = std::make_shared<TileWork>();
  // A new tile's pending area is its whole rect clipped to the layer, so its first job draws all
  // of it; edge tiles get only the part inside the layer.
  tile.work->pending = tileRect(key).intersected(QRect(QPoint(0, 0), size_));
  return tile;
}

void StaticTiledLayer::setNeedsDisplay() {
  displayed_.push_back(QRect(QPoint(0, 0), size_));
  // An empty layer is still recorded as displayed but never flushed.
  if (size_.isEmpty()) return;
  dirtyEverywhere_ = true;
  queueFlush();
}

void StaticTiledLayer::setNeedsDisplayInRect(const QRect& requested) {
  displayed_.push_back(requested);
  const QRect rect = requested.intersected(QRect(QPoint(0, 0), size_));
  // A request wholly outside the layer is only recorded.
  if (rect.isEmpty()) return;
  dirty_.push_back(rect);
  queueFlush();
}

void StaticTiledLayer::queueFlush() {
  // However many changes come in one main-queue turn, only one flush is queued.
  if (flushQueued_) return;
  flushQueued_ = true;
  // The closure holds its own reference to `shared_`, so it can read `alive` after the layer is
  // gone; the raw layer pointer is used only while alive.
  platform::MainQueue::shared()->async([shared = shared_, layer = this] {
    if (shared->alive) layer->flush();
  });
}

void StaticTiledLayer::merge(Key key, Tile& tile, const QRect& rect) {
  std::lock_guard lock(tile.work->mutex);
  // QRect's |= gives the bounding rectangle, so two far-apart changes in one tile redraw
  // everything between them. The mutex is needed because a running job reads and clears `pending`
  // on another thread.
  tile.work->pending |= rect.intersected(tileRect(key)).intersected(QRect(QPoint(0, 0), size_));
}

// The changes of the turn go to the tiles together, after the owner took its fresh state.
void StaticTiledLayer::flush() {
  flushQueued_ = false;
  if (dirty_.empty() && !dirtyEverywhere_) return;
  // The hook runs before the stamp is read.
  if (willDispatch_) willDispatch_();
  // A tile whose last job was dispatched under this same stamp is skipped by a whole-layer
  // invalidation.
  currentStamp_ = stamp_ ? stamp_() : nullptr;
  std::vector<Key> touched;
  if (std::exchange(dirtyEverywhere_, false)) {
    for (auto& [key, tile] : tiles_) {
      if (currentStamp_ != nullptr && tile.stamp == currentStamp_) continue;  // already drawn from this
      merge(key, tile, tileRect(key));
      touched.push_back(key);
    }
  }
  for (const QRect& rect : std::exchange(dirty_, {})) {
    for (int row = floorDiv(rect.top()); row <= floorDiv(rect.bottom()); ++row) {
      for (int column = floorDiv(rect.left()); column <= floorDiv(rect.right()); ++column) {
        const Key key{column, row};
        auto found = tiles_.find(key);
        if (found == tiles_.end()) continue;  // never drawn: drawn whole once it is scheduled
        merge(key, found->second, rect);
        touched.push_back(key);
      }
    }
  }
  // While hidden, changes still pile up in each tile's pending area. A later schedule() dispatches
  // them.
  if (hidden_) return;
  const QRect near = nearVisible();
  // `touched` may hold a key twice, which does no harm: the second dispatch finds the tile queued
  // and returns. Touched tiles outside the near area keep their pending area until schedule()
  // reaches them.
  for (const Key& key : touched) {
    auto found = tiles_.find(key);
    if (found != tiles_.end() && tileRect(key).intersects(near)) dispatch(key, found->second);
  }
}

void StaticTiledLayer::schedule(const QRectF& visible) {
  // The visible rect is stored even when hidden, because flush() and land() use it later.
  lastVisible_ = visible;
  if (hidden_ || size_.isEmpty()) return;
  const QRect near = nearVisible().intersected(QRect(QPoint(0, 0), size_));
  if (near.isEmpty()) return;
  for (int row = floorDiv(near.top()); row <= floorDiv(near.bottom()); ++row) {
    for (int column = floorDiv(near.left()); column <= floorDiv(near.right()); ++column) {
      const Key key{column, row};
      dispatch(key, tileAt(key));
    }
  }
  // Eviction keeps every tile within three tile sides of the visible rect: one from nearVisible
  // plus two more here.
  evictFarFrom(near.adjusted(-2 * kTileSide, -2 * kTileSide, 2 * kTileSide, 2 * kTileSide));
}

void StaticTiledLayer::evictFarFrom(const QRect& keep) {
  for (auto it = tiles_.begin(); it != tiles_.end();) {
    bool idle = false;
    {
      std::lock_guard lock(it->second.work->mutex);
      // Only idle tiles may go. A queued or running tile stays, so its result still finds it.
      idle = it->second.work->phase == TileWork::Phase::idle;
    }
    if (idle && !tileRect(it->first).intersects(keep)) {
      it = tiles_.erase(it);
    } else {
      ++it;
    }
  }
}

void StaticTiledLayer::dispatch(Key key, Tile& tile) {
  const std::shared_ptr<TileWork> work = tile.work;
  {
    std::lock_guard lock(work->mutex);
    if (work->phase != TileWork::Phase::idle || work->pending.isEmpty()) return;  // merged into the queued job
    work->phase = TileWork::Phase::queued;
  }
  // The stamp is recorded at dispatch time, which is what flush() compares against.
  tile.stamp = currentStamp_;
  ++pending_;
  ++jobs_;
  // Sequences rise with every dispatch, so land() can drop a result older than the one already
  // shown.
  const std::uint64_t sequence = ++sequence_;
  const QPoint origin = tileRect(key).topLeft();
  const double ppp = pixelsPerPoint_;
  const int side = deviceSide();
  // These values are copied into the job so it never reads layer fields from another thread.
  const bool synchronous = synchronous_;
  auto job = [shared = shared_, work, handler = handler_, origin, ppp, side, synchronous, key, sequence, layer = this] {
    if (!shared->alive) return;
    QRect rect;
    {
      std::lock_guard lock(work->mutex);
      // The job takes the pending area and clears it under the lock. Changes merged after this
      // point wait for the next job, which land() starts.
      rect = work->pending;
      work->pending = QRect();
      work->phase = TileWork::Phase::running;
    }
    // The tile's device pixels under the change, and the user-space clip covering exactly them
    // (every pixel handed back is drawn afresh).
    const QRect device = QRectF((rect.x() - origin.x()) * ppp, (rect.y() - origin.y()) * ppp, rect.width() * ppp,
                                rect.height() * ppp)
                             .toAlignedRect()
                             .intersected(QRect(0, 0, side, side));
    Result result;
    result.deviceRect = device;
    // The same pixels back in layer points: 15/1.5 = 10 and 8/1.5 ≈ 5.33, which aligns to x 10
    // with width 6. This is the area the owner repaints.
    result.layerRect = QRectF(origin.x() + device.x() / ppp, origin.y() + device.y() / ppp, device.width() / ppp,
                              device.height() / ppp)
                           .toAlignedRect();
    if (!device.isEmpty()) {
      // The tile keeps its buffer for its next jobs: fresh memory costs more than drawing a
      // small change.
      std::vector<std::uint8_t>& buffer = work->buffer;
      // resize() can reuse earlier capacity. Stale bytes are wiped by clearRect() below.
      buffer.resize(std::size_t(device.width()) * std::size_t(device.height()) * 4);  // cleared below
      {
        vl::Context context(buffer.data(), vl::Size{device.width(), device.height()}, std::size_t(device.width()) * 4,
                            vl::Point{static_cast<std::int32_t>(std::lround(origin.x() * ppp)) + device.x(),
                                      static_cast<std::int32_t>(std::lround(origin.y() * ppp)) + device.y()});
        // The scale comes before the clip and clear, so both are given in layer points.
        context.scale(ppp, ppp);
        const vl::RectD clip{origin.x() + device.x() / ppp, origin.y() + device.y() / ppp, device.width() / ppp,
                             device.height() / ppp};
        context.clipToRect(clip);
        context.clearRect(clip);
        if (handler) handler(context);
      }
      if (anyOpaque(buffer)) {
        // convertToFormat() produces a new image, so the tile's buffer is free for the next job.
        result.image = QImage(buffer.data(), device.width(), device.height(), device.width() * 4, QImage::Format_RGBA8888)
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
      }
    }
    // The tile stays running until its result has landed: results of one tile land in order.
    if (synchronous) {
      // Synchronous jobs already run on the main queue, so the result lands directly.
      layer->land(key, work, std::move(result), sequence);
      return;
    }
    platform::MainQueue::shared()->async([shared, layer, key, work, result = std::move(result), sequence]() mutable {
      if (shared->alive) layer->land(key, work, std::move(result), sequence);
    });
  };
  if (synchronous) {
    // Even in synchronous mode, the job is posted to the main queue rather than run inside
    // dispatch().
    platform::MainQueue::shared()->async(std::move(job));
    return;
  }
  // Tiles in sight first; the ring drawn ahead of a scroll waits for them.
  const bool inSight = QRectF(tileRect(key)).intersects(lastVisible_);
  platform::DispatchQueue::global(inSight ? platform::QoS::userInteractive : platform::QoS::userInitiated)->async(std::move(job));
}

void StaticTiledLayer::land(Key key, const std::shared_ptr<TileWork>& work, Result result, std::uint64_t sequence) {
  // The counter drops for every job, including results that are then discarded.
  --pending_;
  {
    std::lock_guard lock(work->mutex);
    // The phase returns to idle before the checks below, so a tile that outlived this job can be
    // dispatched again.
    work->phase = TileWork::Phase::idle;
  }
  auto found = tiles_.find(key);
  if (found == tiles_.end() || found->second.work != work) return;  // the geometry changed meanwhile
  Tile& tile = found->second;
  // A stale sequence, or a job that had no device pixels, leaves the image untouched but still
  // allows the re-dispatch at the end.
  if (sequence > tile.shownSequence && !result.deviceRect.isEmpty()) {
    const int side = deviceSide();
    const QRect whole(0, 0, side, side);
    // Nothing drawn where nothing was shown: the screen stays as it is.
    const bool unchanged = result.image.isNull() && tile.image.isNull();
    if (result.deviceRect == whole) {
      tile.image = std::move(result.image);  // null when the whole tile is transparent
    } else if (!result.image.isNull() || !tile.image.isNull()) {
      if (tile.image.isNull()) {
        tile.image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        tile.image.fill(Qt::transparent);
      }
      const QRect& r = result.deviceRect;
      const std::size_t bytes = std::size_t(r.width()) * 4;
      for (int y = 0; y < r.height(); ++y) {
        std::uint8_t* to = tile.image.scanLine(r.y() + y) + std::size_t(r.x()) * 4;
        if (result.image.isNull()) {
          std::memset(to, 0, bytes);
        } else {
          std::memcpy(to, result.image.constScanLine(y), bytes);
        }
      }
    }
    if (!tile.image.isNull()) tile.image.setDevicePixelRatio(pixelsPerPoint_);
    tile.shownSequence = sequence;
    if (!unchanged && owner_ != nullptr && layerToWidget_) {
      // The layer rect is mapped to widget coordinates, so only the changed part of the owner
      // repaints.
      owner_->update(layerToWidget_(QRectF(result.layerRect)).toAlignedRect());
    }
  }
  if (!hidden_ && tileRect(key).intersects(nearVisible())) dispatch(key, tile);  // a change that came while it ran
}

void StaticTiledLayer::paint(QPainter& painter, const QRectF& exposed) {
  if (hidden_) return;
  const QRect area = exposed.toAlignedRect().intersected(QRect(QPoint(0, 0), size_));
  if (area.isEmpty()) return;
  for (int row = floorDiv(area.top()); row <= floorDiv(area.bottom()); ++row) {
    for (int column = floorDiv(area.left()); column <= floorDiv(area.right()); ++column) {
      auto found = tiles_.find({column, row});
      // Tiles that are absent or wholly transparent draw nothing.
      if (found == tiles_.end() || found->second.image.isNull()) continue;
      // Each image is drawn into its tile's rect in layer points.
      painter.drawImage(QRectF(tileRect(found->first)), found->second.image);
      ++found->second.paints;
    }
  }
}

int StaticTiledLayer::paintCount(int column, int row) const {
  auto found = tiles_.find({column, row});
  // Tiles that have been evicted or were never created report 0.
  return found == tiles_.end() ? 0 : found->second.paints;
}

}  // namespace velto
