#include "tessellum/ui/ns_image_view.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "tessellum/ui/qt_conversions.h"

namespace vl {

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

void NSImageView::paintEvent(QPaintEvent*) {
  if (qimage_.isNull()) return;
  QPainter painter(this);
  // Pixel art: never smooth.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.setOpacity(opacity_);
  painter.drawImage(functionalRect(), qimage_);
}

}  // namespace vl
