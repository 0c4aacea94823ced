#pragma once
// The tiled look of the preview: the background over the whole overlay and the image repeated
// edge to edge, one tile exactly where the centred image stands. Painted: one child draws every
// tile, however many there are, so a tiny image over a large screen costs one paint. Main thread.
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <memory>

#include "tessellum/core/background.h"
#include "tessellum/core/image.h"
#include "tessellum/ui/internal_background_layer.h"

namespace velto {

struct TileGridOrigin {
  double x0 = 0;
  double y0 = 0;
  long long columns = 0;
  long long rows = 0;
};

// The tiles covering an overlay of `overlaySize` with one tile on `centeredRect`: the grid starts
// left and above the overlay by less than a tile's size.
TileGridOrigin tileGrid(QRectF centeredRect, QSizeF overlaySize);

class TiledOverlay : public QWidget {
  Q_OBJECT
 public:
  explicit TiledOverlay(QWidget* parent = nullptr);

  vl::InternalBackgroundLayer* backgroundLayer() const { return backgroundLayer_; }
  QRectF centeredRect() const { return centeredRect_; }
  void setCenteredRect(QRectF rect);
  const std::shared_ptr<const vl::Image>& image() const { return image_; }
  void setImage(std::shared_ptr<const vl::Image> image);
  const std::shared_ptr<vl::Background>& background() const { return background_; }
  void setBackground(std::shared_ptr<vl::Background> background);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Tiles;
  vl::InternalBackgroundLayer* backgroundLayer_;
  Tiles* tiles_;
  QRectF centeredRect_;
  std::shared_ptr<const vl::Image> image_;
  std::shared_ptr<vl::Background> background_;
};

}  // namespace velto
