#include "editor/static_tiled_layer.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch_queue.h"
#include "platform/main_queue.h"

namespace velto {

namespace {

int floorDiv(double value) { return static_cast<int>(std::floor(value / StaticTiledLayer::kTileSide)); }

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
  displayed_.push_back(QRect(QPoint(0, 0), size_));
}

QRect StaticTiledLayer::tileRect(Key key) const {
  return QRect(key.first * kTileSide, key.second * kTileSide, kTileSide, kTileSide);
}

StaticTiledLayer::Tile& StaticTiledLayer::tileAt(Key key) {
  auto found = tiles_.find(key);
  if (found != tiles_.end()) return found->second;
  Tile& tile = tiles_[key];
  tile.work = std::make_shared<TileWork>();
  tile.work->pending = tileRect(key).intersected(QRect(QPoint(0, 0), size_));
  return tile;
}

void StaticTiledLayer::setNeedsDisplay() { setNeedsDisplayInRect(QRect(QPoint(0, 0), size_)); }

void StaticTiledLayer::setNeedsDisplayInRect(const QRect& requested) {
  const QRect rect = requested.intersected(QRect(QPoint(0, 0), size_));
  displayed_.push_back(requested);
  if (rect.isEmpty()) return;
  const QRect near = lastVisible_.toAlignedRect().adjusted(-kTileSide, -kTileSide, kTileSide, kTileSide);
  for (int row = floorDiv(rect.top()); row <= floorDiv(rect.bottom()); ++row) {
    for (int column = floorDiv(rect.left()); column <= floorDiv(rect.right()); ++column) {
      const Key key{column, row};
      auto found = tiles_.find(key);
      if (found == tiles_.end()) continue;  // never drawn: drawn whole once it is scheduled
      {
        std::lock_guard lock(found->second.work->mutex);
        found->second.work->pending |= rect.intersected(tileRect(key));
      }
      if (!hidden_ && tileRect(key).intersects(near)) dispatch(key, found->second);
    }
  }
}

void StaticTiledLayer::schedule(const QRectF& visible) {
  lastVisible_ = visible;
  if (hidden_ || size_.isEmpty()) return;
  const QRect near =
      visible.toAlignedRect().adjusted(-kTileSide, -kTileSide, kTileSide, kTileSide).intersected(QRect(QPoint(0, 0), size_));
  if (near.isEmpty()) return;
  for (int row = floorDiv(near.top()); row <= floorDiv(near.bottom()); ++row) {
    for (int column = floorDiv(near.left()); column <= floorDiv(near.right()); ++column) {
      const Key key{column, row};
      dispatch(key, tileAt(key));
    }
  }
  evictFarFrom(near.adjusted(-2 * kTileSide, -2 * kTileSide, 2 * kTileSide, 2 * kTileSide));
}

void StaticTiledLayer::evictFarFrom(const QRect& keep) {
  for (auto it = tiles_.begin(); it != tiles_.end();) {
    bool idle = false;
    {
      std::lock_guard lock(it->second.work->mutex);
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
  ++pending_;
  ++jobs_;
  const std::uint64_t sequence = ++sequence_;
  const QPoint origin = tileRect(key).topLeft();
  const double ppp = pixelsPerPoint_;
  const bool synchronous = synchronous_;
  auto job = [shared = shared_, work, handler = handler_, origin, ppp, synchronous, key, sequence, layer = this] {
    if (!shared->alive) return;
    QRect rect;
    {
      std::lock_guard lock(work->mutex);
      rect = work->pending;
      work->pending = QRect();
      work->phase = TileWork::Phase::running;
    }
    const int side = static_cast<int>(std::ceil(kTileSide * ppp));
    if (work->buffer.size() != static_cast<std::size_t>(side) * side * 4) work->buffer.assign(std::size_t(side) * side * 4, 0);
    {
      vl::Context context(work->buffer.data(), vl::Size{side, side}, std::size_t(side) * 4,
                          vl::Point{static_cast<std::int32_t>(std::lround(origin.x() * ppp)),
                                    static_cast<std::int32_t>(std::lround(origin.y() * ppp))});
      context.scale(ppp, ppp);
      const vl::RectD clip{double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())};
      context.clipToRect(clip);
      context.clearRect(clip);
      if (handler) handler(context);
    }
    QImage image = QImage(work->buffer.data(), side, side, side * 4, QImage::Format_RGBA8888)
                       .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    image.setDevicePixelRatio(ppp);
    {
      std::lock_guard lock(work->mutex);
      work->phase = TileWork::Phase::idle;
    }
    if (synchronous) {
      layer->land(key, work, std::move(image), sequence);
      return;
    }
    platform::MainQueue::shared()->async([shared, layer, key, work, image = std::move(image), sequence]() mutable {
      if (shared->alive) layer->land(key, work, std::move(image), sequence);
    });
  };
  if (synchronous) {
    platform::MainQueue::shared()->async(std::move(job));
  } else {
    platform::DispatchQueue::global(platform::QoS::userInteractive)->async(std::move(job));
  }
}

void StaticTiledLayer::land(Key key, const std::shared_ptr<TileWork>& work, QImage image, std::uint64_t sequence) {
  --pending_;
  auto found = tiles_.find(key);
  if (found == tiles_.end() || found->second.work != work) return;  // the geometry changed meanwhile
  Tile& tile = found->second;
  if (sequence > tile.shownSequence) {
    tile.image = std::move(image);
    tile.shownSequence = sequence;
    if (owner_ != nullptr && layerToWidget_) owner_->update(layerToWidget_(QRectF(tileRect(key))).toAlignedRect());
  }
  const QRect near = lastVisible_.toAlignedRect().adjusted(-kTileSide, -kTileSide, kTileSide, kTileSide);
  if (!hidden_ && tileRect(key).intersects(near)) dispatch(key, tile);  // a change that came while it ran
}

void StaticTiledLayer::paint(QPainter& painter, const QRectF& exposed) {
  if (hidden_) return;
  const QRect area = exposed.toAlignedRect().intersected(QRect(QPoint(0, 0), size_));
  if (area.isEmpty()) return;
  for (int row = floorDiv(area.top()); row <= floorDiv(area.bottom()); ++row) {
    for (int column = floorDiv(area.left()); column <= floorDiv(area.right()); ++column) {
      auto found = tiles_.find({column, row});
      if (found == tiles_.end() || found->second.image.isNull()) continue;
      painter.drawImage(QRectF(tileRect(found->first)), found->second.image);
      ++found->second.paints;
    }
  }
}

int StaticTiledLayer::paintCount(int column, int row) const {
  auto found = tiles_.find({column, row});
  return found == tiles_.end() ? 0 : found->second.paints;
}

}  // namespace velto
