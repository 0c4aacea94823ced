#pragma once
// A layer drawn in 256 x 256 tiles on the drawing threads. Only the tiles a change touches are
// redrawn, and only their changed part; tiles outside the visible area (plus one tile around it)
// wait until they scroll in. Each tile has at most one job queued and one running: a change that
// arrives while a job is queued merges into it, one that arrives while it runs queues one more.
// Finished tiles come back to the main thread as premultiplied images; the newest one is kept.
// The main thread never waits for a drawing thread. Private to the canvas view.

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "tessellum/core/context.h"

namespace velto {

class StaticTiledLayer {
 public:
  static constexpr int kTileSide = 256;  // layer points
  using DrawingHandler = std::function<void(vl::Context&)>;

  // `owner` is repainted where finished tiles land; `layerToWidget` maps layer points to its
  // coordinates (called on the main thread).
  StaticTiledLayer(QWidget* owner, DrawingHandler handler);
  ~StaticTiledLayer();
  StaticTiledLayer(const StaticTiledLayer&) = delete;
  StaticTiledLayer& operator=(const StaticTiledLayer&) = delete;

  // The layer's extent in layer points and the device pixels per layer point. A change drops
  // every tile (and the results of jobs in flight) and marks everything for display.
  void setGeometry(QSize size, double pixelsPerPoint);
  QSize size() const { return size_; }
  double pixelsPerPoint() const { return pixelsPerPoint_; }
  // Layer points -> owner coordinates.
  void setLayerToWidget(std::function<QRectF(const QRectF&)> map) { layerToWidget_ = std::move(map); }

  void setHidden(bool hidden) { hidden_ = hidden; }
  bool isHidden() const { return hidden_; }

  void setNeedsDisplay();
  void setNeedsDisplayInRect(const QRect& rect);
  // Schedules the dirty tiles meeting `visible` (layer points) grown by one tile.
  void schedule(const QRectF& visible);
  // Draws the tiles meeting `exposed` (layer points); the painter maps layer points to the owner.
  void paint(QPainter& painter, const QRectF& exposed);

  // Jobs run on the main queue at its next turn instead of the drawing threads.
  void setSynchronous(bool synchronous) { synchronous_ = synchronous; }
  // Jobs dispatched whose results have not been taken yet.
  int pendingTileCount() const { return pending_; }
  // How often the tile at (column, row) was painted with an image.
  int paintCount(int column, int row) const;
  // The rectangles marked for display since the last call (a spy for tests).
  std::vector<QRect> takeDisplayedRects() { return std::exchange(displayed_, {}); }
  // Jobs dispatched so far.
  std::uint64_t jobCount() const { return jobs_; }

 private:
  struct Shared {
    std::atomic<bool> alive{true};
  };
  // What a tile's jobs share. `pending` and `phase` under the mutex; `buffer` belongs to the one
  // running job.
  struct TileWork {
    std::mutex mutex;
    QRect pending;  // layer points
    enum class Phase { idle, queued, running } phase = Phase::idle;
    std::vector<std::uint8_t> buffer;  // straight RGBA8
  };
  struct Tile {
    std::shared_ptr<TileWork> work;
    QImage image;
    std::uint64_t shownSequence = 0;
    int paints = 0;
  };
  using Key = std::pair<int, int>;

  Tile& tileAt(Key key);
  QRect tileRect(Key key) const;
  void dispatch(Key key, Tile& tile);
  void land(Key key, const std::shared_ptr<TileWork>& work, QImage image, std::uint64_t sequence);
  void evictFarFrom(const QRect& keep);

  QPointer<QWidget> owner_;
  DrawingHandler handler_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::function<QRectF(const QRectF&)> layerToWidget_;
  QSize size_;
  double pixelsPerPoint_ = 1;
  bool hidden_ = false;
  bool synchronous_ = false;
  std::map<Key, Tile> tiles_;
  QRectF lastVisible_;
  int pending_ = 0;
  std::uint64_t jobs_ = 0;
  std::uint64_t sequence_ = 0;
  std::vector<QRect> displayed_;
};

}  // namespace velto
