/*
 * Paints a background layer with an image repeated edge to edge over it, placed so that one tile
 * falls exactly on the centred rect. tileGrid works out where the grid starts and how many tiles
 * cover the overlay. At each paint, the Tiles child reads the overlay's centred rect and draws
 * every tile in one tiled-pixmap call. The setters store the new state and schedule a repaint.
 * resizeEvent keeps both children covering the whole overlay.
 */
#include "animation/tiled_overlay.h"

#include <QPainter>
#include <QPixmap>

#include <cmath>

#include "tessellum/ui/qt_conversions.h"

namespace velto {

TileGridOrigin tileGrid(QRectF centeredRect, QSizeF overlaySize) {
  TileGridOrigin grid;
  const double w = centeredRect.width();
  const double h = centeredRect.height();
  // An empty or negative rect returns the zero grid, since stepping by a zero width would never
  // end.
  if (w <= 0 || h <= 0) return grid;
  double x0 = centeredRect.x();
  while (x0 >= -w) x0 -= w;
  double y0 = centeredRect.y();
  while (y0 >= -h) y0 -= h;
  grid.x0 = x0;
  grid.y0 = y0;
  // With x0 = -170, w = 100 and a 300-wide overlay, x runs from -170 to 330, all below 400, which
  // makes 6 columns.
  for (double x = x0; x < w + overlaySize.width(); x += w) ++grid.columns;
  for (double y = y0; y < h + overlaySize.height(); y += h) ++grid.rows;
  return grid;
}

// Draws the image at every tile of the grid, without smoothing.
class TiledOverlay::Tiles : public QWidget {
 public:
  explicit Tiles(TiledOverlay* overlay) : QWidget(overlay), overlay_(overlay) {
    // Clicks pass through to the widgets beneath the tiles.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setImage(const std::shared_ptr<const vl::Image>& image) {
    pixmap_ = image ? QPixmap::fromImage(vl::toQImage(image)) : QPixmap();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (pixmap_.isNull()) return;
    const QRectF rect = overlay_->centeredRect();
    if (rect.width() <= 0 || rect.height() <= 0) return;
    const TileGridOrigin grid = tileGrid(rect, size());
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    QPixmap tile = pixmap_;
    // Scaled to the rect's size so that one repeat of the pattern is exactly one tile.
    if (tile.size() != rect.size().toSize()) tile = pixmap_.scaled(rect.size().toSize());
    // The tiling starts at (x0, y0): offset into the pattern from the widget's origin.
    const QPointF offset(std::fmod(-grid.x0, rect.width()), std::fmod(-grid.y0, rect.height()));
    // With x0 = -170 and w = 100 the offset is 70, so the pattern starts at -70 and one tile
    // begins at x = 30.
    painter.drawTiledPixmap(QRectF(QPointF(0, 0), QSizeF(size())), tile, offset);
  }

 private:
  TiledOverlay* overlay_;
  QPixmap pixmap_;
};

TiledOverlay::TiledOverlay(QWidget* parent) : QWidget(parent) {
  backgroundLayer_ = new vl::InternalBackgroundLayer(this);
  // Created after the background layer, so it stacks above it as a sibling.
  tiles_ = new Tiles(this);
}

void TiledOverlay::setCenteredRect(QRectF rect) {
  centeredRect_ = rect;
  tiles_->update();
}

void TiledOverlay::setImage(std::shared_ptr<const vl::Image> image) {
  image_ = std::move(image);
  tiles_->setImage(image_);
}

void TiledOverlay::setBackground(std::shared_ptr<vl::Background> background) {
  background_ = background;
  backgroundLayer_->setBackground(std::move(background));
}

void TiledOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A resize only repaints: the grid is computed at paint time.
  backgroundLayer_->setGeometry(rect());
  tiles_->setGeometry(rect());
}

}  // namespace velto
