#pragma once
// A layer drawn in 256 x 256 tiles on the drawing threads. Only the tiles a change touches are
// redrawn, and only their changed part; tiles outside the visible area (plus one tile around it)
// wait until they scroll in. Changes marked during a main-queue turn are handed to the drawing
// threads together at the end of it, after the owner has had the chance to take a fresh copy of
// what the handler draws (setWillDispatch), so that a job never draws a change with state older
// than the change. Each tile has one job at a time, from its dispatch until its result landed: a
// change that arrives meanwhile merges into the next one, dispatched when the result lands. A
// job hands back only the part it drew, premultiplied, and the main thread repaints only that
// part; a tile with nothing drawn in it is not painted at all. With a content stamp (setContentStamp),
// a request to redisplay everything skips the tiles already drawn from the same content. The main
// thread never waits for a drawing thread. Private to the canvas view.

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
  // What the layer shows, as an identity: equal stamps mean equal pixels. Main thread.
  using ContentStamp = std::function<std::shared_ptr<const void>()>;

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
  // Called on the main thread before jobs are dispatched.
  void setWillDispatch(std::function<void()> willDispatch) { willDispatch_ = std::move(willDispatch); }
  void setContentStamp(ContentStamp stamp) { stamp_ = std::move(stamp); }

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
  // Jobs dispatched whose results have not been taken yet, plus one while marked changes wait
  // for the end of the turn.
  int pendingTileCount() const { return pending_ + (flushQueued_ ? 1 : 0); }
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
  // What a tile's jobs share. `pending` and `phase` under the mutex (a job is running from its
  // start until its result landed); `buffer` belongs to the one running job.
  struct TileWork {
    std::mutex mutex;
    QRect pending;  // layer points
    enum class Phase { idle, queued, running } phase = Phase::idle;
    std::vector<std::uint8_t> buffer;  // straight RGBA8, the drawn part only
  };
  // What a job hands back: the drawn part in the tile's device pixels, premultiplied; null when
  // every pixel of it is transparent.
  struct Result {
    QRect deviceRect;  // in the tile's device pixels
    QRect layerRect;   // what it covers, in layer points
    QImage image;
  };
  struct Tile {
    std::shared_ptr<TileWork> work;
    QImage image;  // the whole tile; null while nothing in it is drawn
    std::shared_ptr<const void> stamp;  // the content it was last dispatched for
    std::uint64_t shownSequence = 0;
    int paints = 0;
  };
  using Key = std::pair<int, int>;

  Tile& tileAt(Key key);
  QRect tileRect(Key key) const;
  int deviceSide() const;
  void queueFlush();
  void flush();
  void merge(Key key, Tile& tile, const QRect& rect);
  void dispatch(Key key, Tile& tile);
  void land(Key key, const std::shared_ptr<TileWork>& work, Result result, std::uint64_t sequence);
  void evictFarFrom(const QRect& keep);
  QRect nearVisible() const;

  QPointer<QWidget> owner_;
  DrawingHandler handler_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::function<QRectF(const QRectF&)> layerToWidget_;
  std::function<void()> willDispatch_;
  ContentStamp stamp_;
  std::shared_ptr<const void> currentStamp_;
  QSize size_;
  double pixelsPerPoint_ = 1;
  bool hidden_ = false;
  bool synchronous_ = false;
  std::map<Key, Tile> tiles_;
  QRectF lastVisible_;
  // Marked this turn, not yet merged into the tiles.
  std::vector<QRect> dirty_;
  bool dirtyEverywhere_ = false;
  bool flushQueued_ = false;
  int pending_ = 0;
  std::uint64_t jobs_ = 0;
  std::uint64_t sequence_ = 0;
  std::vector<QRect> displayed_;
};

}  // namespace velto
