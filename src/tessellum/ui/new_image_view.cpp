/*
 * Paints the core's backgrounds with QPainter. PaintedBackgroundLayer receives a background's
 * state through the BackgroundLayer setters: fill, pattern tile, and image with gravity and
 * smoothing. Its paint then draws fill, pattern and image into a rectangle, and a mutable cache
 * keeps the scaled image between paints. NewImageView fits the document's aspect ratio into the
 * widget. On each paint it builds a new layer, lets the background fill it, and paints the fill
 * colour on top.
 */
#include "tessellum/ui/new_image_view.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "tessellum/ui/qt_conversions.h"

namespace vl {

void PaintedBackgroundLayer::setFillColor(Color color) { fill_ = color; }

void PaintedBackgroundLayer::setPattern(std::shared_ptr<const Image> tile, int screenScale) {
  pattern_ = std::move(tile);
  // A scale below 1 is raised to 1, which keeps the 1 / scale brush transform finite.
  patternScale_ = std::max(1, screenScale);
  patternOpaque_ = false;
  // A null or empty tile stays not opaque. Otherwise every pixel's alpha byte (offset 3 of each
  // four) must be 255, and the loop stops at the first one that is not.
  if (pattern_ && pattern_->width() > 0 && pattern_->height() > 0) {
    const std::uint8_t* bytes = pattern_->bytes();
    const std::size_t count = std::size_t(pattern_->width()) * std::size_t(pattern_->height());
    patternOpaque_ = true;
    for (std::size_t i = 0; i < count && patternOpaque_; ++i) patternOpaque_ = bytes[i * 4 + 3] == 255;
  }
}

// The image does not count, because under fit it leaves bands of the rectangle uncovered.
bool PaintedBackgroundLayer::isOpaque() const { return (fill_ && fill_->a == 255) || (pattern_ && patternOpaque_); }

void PaintedBackgroundLayer::setImage(std::shared_ptr<const Image> image, int gravity, bool smoothing) {
  image_ = std::move(image);
  gravity_ = gravity;
  smoothing_ = smoothing;
}

// The scaled-image cache is not reset here. scaledImage compares the cached source with the
// current image, so a later image still gets a new raster.
void PaintedBackgroundLayer::clear() {
  fill_.reset();
  pattern_.reset();
  patternOpaque_ = false;
  image_.reset();
}

void PaintedBackgroundLayer::paint(QPainter& painter, const QRectF& rect) const {
  // save and restore keep the clip and render hints from leaking into the caller's painter.
  painter.save();
  painter.setClipRect(rect);
  if (fill_) painter.fillRect(rect, toQColor(*fill_));
  if (pattern_) {
    // The tile is made at screen scale: one tile pixel per device pixel, anchored at the
    // rectangle's corner.
    QBrush brush(toQImage(pattern_));
    QTransform transform;
    transform.translate(rect.x(), rect.y());
    // Example: with a screen scale of 2, an 8-pixel tile covers 4 points, one tile pixel per
    // device pixel.
    transform.scale(1.0 / patternScale_, 1.0 / patternScale_);
    brush.setTransform(transform);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.fillRect(rect, brush);
  }
  if (image_) {
    // A painter without a device is treated as pixel ratio 1.
    const ScaledImage& scaled = scaledImage(rect, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    if (!scaled.raster.isNull()) {
      painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
      painter.drawImage(scaled.target, scaled.raster);
    }
  }
  painter.restore();
}

const PaintedBackgroundLayer::ScaledImage& PaintedBackgroundLayer::scaledImage(const QRectF& rect, double pixelRatio) const {
  // The cache hits only when the image object (compared by pointer), rectangle, pixel ratio,
  // gravity and smoothing all match; any change rebuilds the raster.
  if (scaled_.source.lock() == image_ && scaled_.rect == rect && scaled_.pixelRatio == pixelRatio &&
      scaled_.gravity == gravity_ && scaled_.smoothing == smoothing_) {
    return scaled_;
  }
  const double w = image_->width(), h = image_->height();
  QRectF placed = rect;
  // Any other gravity stretches the image to the rectangle. Example: a 2 × 2 image in 200 × 100
  // scales by min(100, 50) = 50 for fit and max = 100 for cover, centred either way.
  if (gravity_ == 1 || gravity_ == 2) {  // fit or cover, centred
    const double sx = rect.width() / w, sy = rect.height() / h;
    const double scale = gravity_ == 1 ? std::min(sx, sy) : std::max(sx, sy);
    placed = QRectF(0, 0, w * scale, h * scale);
    placed.moveCenter(rect.center());
  }
  // Only the visible part is rasterised: a cover of a long strip would otherwise be huge.
  const QRect device = QRectF(placed.intersected(rect).topLeft() * pixelRatio,
                              placed.intersected(rect).size() * pixelRatio).toAlignedRect();
  // The entry is recorded before the early return, so an empty visible part is remembered too. It
  // comes back with a null raster, which paint skips.
  scaled_ = ScaledImage{image_, rect, pixelRatio, gravity_, smoothing_, QImage(), QRectF()};
  if (device.isEmpty()) return scaled_;
  QImage raster(device.size(), QImage::Format_ARGB32_Premultiplied);
  raster.fill(Qt::transparent);
  {
    QPainter p(&raster);
    p.setRenderHint(QPainter::SmoothPixmapTransform, smoothing_);
    // The raster starts at the visible part's device top left. Shifting back and scaling by the
    // ratio leaves only that part of the placed image inside it.
    p.translate(-device.topLeft());
    p.scale(pixelRatio, pixelRatio);
    p.drawImage(placed, toQImage(image_));
  }
  // With the ratio set, the raster draws at its logical size into target, one raster pixel per
  // device pixel.
  raster.setDevicePixelRatio(pixelRatio);
  scaled_.raster = std::move(raster);
  scaled_.target = QRectF(QPointF(device.topLeft()) / pixelRatio, QSizeF(device.size()) / pixelRatio);
  return scaled_;
}

NewImageView::NewImageView(QWidget* parent) : QWidget(parent) {}

void NewImageView::setBackground(std::shared_ptr<Background> background) {
  background_ = std::move(background);
  update();
}

void NewImageView::setSize(Size size) {
  size_ = size;
  update();
}

void NewImageView::setFillColor(PlatformColor color) {
  fill_ = color;
  update();
}

QRectF NewImageView::previewRect() const {
  // A non-positive side gives an empty rectangle, and paintEvent then draws nothing.
  if (size_.width <= 0 || size_.height <= 0) return QRectF();
  // Example: a 400 × 200 document in a 100 × 100 view scales by min(0.25, 0.5) = 0.25, giving 100
  // × 50 centred with its top at y 25.
  const double scale = std::min(double(width()) / size_.width, double(height()) / size_.height);
  QRectF rect(0, 0, size_.width * scale, size_.height * scale);
  rect.moveCenter(QRectF(0, 0, width(), height()).center());
  return rect;
}

void NewImageView::paintEvent(QPaintEvent*) {
  const QRectF rect = previewRect();
  if (rect.isEmpty()) return;
  QPainter painter(this);
  if (background_) {
    // The layer is rebuilt from the background's current state on every paint, at the device ratio
    // rounded and raised to at least 1, so its image cache never outlives one paint.
    PaintedBackgroundLayer layer(std::max(1, int(std::lround(devicePixelRatioF()))));
    background_->updateLayer(layer);
    layer.paint(painter, rect);
  }
  // The fill colour goes over the background; the default clear fill leaves the background fully
  // visible.
  painter.fillRect(rect, toQColor(fill_));
}

}  // namespace vl
