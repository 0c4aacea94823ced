#include "tessellum/ui/ns_image_view.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "tessellum/ui/qt_conversions.h"

namespace vl {

namespace {

// Two squares of the checkerboard each way, light at the top left.
const QImage& checkerTile() {
  static const QImage tile = [] {
    const int side = NSImageView::kCheckerSide;
    QImage made(2 * side, 2 * side, QImage::Format_RGB32);
    made.fill(QColor::fromRgba(NSImageView::kCheckerLight));
    QPainter painter(&made);
    painter.fillRect(side, 0, side, side, QColor::fromRgba(NSImageView::kCheckerDark));
    painter.fillRect(0, side, side, side, QColor::fromRgba(NSImageView::kCheckerDark));
    return made;
  }();
  return tile;
}

}  // namespace

NSImageView::NSImageView(QWidget* parent) : QWidget(parent) {}

void NSImageView::setImage(std::shared_ptr<const Image> image) {
  image_ = std::move(image);
  qimage_ = toQImage(image_);
  update();
}

QRectF NSImageView::functionalRect() const {
  if (!image_) return QRectF();
  const double viewW = width(), viewH = height();
  const double w = image_->width(), h = image_->height();
  double drawW = w, drawH = h;
  if (scaling_ == kScaleProportionally) {
    const double scale = std::min(viewW / w, viewH / h);
    drawW = w * scale;
    drawH = h * scale;
  } else if (scaling_ == kScaleToFill) {
    drawW = viewW;
    drawH = viewH;
  }
  const double x = (viewW - drawW) / 2;
  const double y = position_ == kBottomCenter ? viewH - drawH : (viewH - drawH) / 2;
  return QRectF(x, y, drawW, drawH);
}

void NSImageView::setPosition(int position) {
  if (position != kCenter && position != kBottomCenter) return;
  position_ = position;
  update();
}

void NSImageView::setScaling(int scaling) {
  if (scaling < kScaleNone || scaling > kScaleToFill) return;
  scaling_ = scaling;
  update();
}

void NSImageView::setOpacity(double opacity) {
  opacity_ = std::isnan(opacity) ? 1.0 : std::clamp(opacity, 0.0, 1.0);
  update();
}

void NSImageView::setShowsCheckerboard(bool shows) {
  if (shows == showsCheckerboard_) return;
  showsCheckerboard_ = shows;
  update();
}

void NSImageView::paintEvent(QPaintEvent*) {
  if (qimage_.isNull()) return;
  const QRectF rect = functionalRect();
  auto paintPicture = [&](QPainter& painter) {
    if (showsCheckerboard_) {
      const QRect board = rect.toAlignedRect();
      painter.setBrushOrigin(board.topLeft());
      painter.fillRect(board, QBrush(checkerTile()));
    }
    // Pixel art: enlarged, never smooth. Drawn smaller than it is (a layer's thumbnail), each
    // pixel of the view takes in all the picture's pixels under it: picking one of them would leave
    // out whole rows and columns, the one-pixel lines of a drawing among them. An area's average
    // (not the painter's filtering) keeps a plain colour exactly as it is.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const double ratio = painter.device()->devicePixelRatioF();
    const QSize target = (rect.size() * ratio).toSize();
    if (target.width() < qimage_.width() || target.height() < qimage_.height()) {
      painter.drawImage(rect, qimage_.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    } else {
      painter.drawImage(rect, qimage_);
    }
  };
  QPainter painter(this);
  if (!showsCheckerboard_ || opacity_ >= 1.0) {
    painter.setOpacity(opacity_);
    paintPicture(painter);
    return;
  }
  // Faded as one picture: the checkerboard must not show through the image's opaque pixels.
  const double ratio = devicePixelRatioF();
  QImage layer((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(ratio);
  layer.fill(Qt::transparent);
  {
    QPainter inner(&layer);
    paintPicture(inner);
  }
  painter.setOpacity(opacity_);
  painter.drawImage(QPointF(0, 0), layer);
}

}  // namespace vl
