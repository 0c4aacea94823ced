/*
 * Supplies the small drawing views the colour controls are built from: a base view with deferred
 * layout, a shape layer that paints one path with optional fill and stroke, ring and triangle
 * markers built on that layer, and a two-colour horizontal gradient strip. CommonView merges
 * layout requests into one queued layoutSubviews call, while a resize lays out at once. The ring
 * and triangle rebuild their paths from the view's rect in layoutSubviews. Each ShapeLayer setter
 * asks its owner to repaint.
 */
#include "colors/color_views.h"

#include <QMetaObject>
#include <QPainter>
#include <QResizeEvent>

#include "tessellum/core/color.h"
#include "tessellum/ui/qt_conversions.h"

namespace velto {

namespace {

QColor platformColor(vl::Color color) { return vl::toQColor(vl::CGColorCreateWithVLColor(color)); }

}  // namespace

CommonView::CommonView(QWidget* parent) : QWidget(parent) {}

CommonView::CommonView(const QRect& frame, QWidget* parent) : QWidget(parent) { setGeometry(frame); }

// Only one queued layout is posted, however many requests come before the event loop runs. If
// layoutIfNeeded runs it first, the queued call finds nothing pending.
void CommonView::setNeedsLayout() {
  if (layoutPending_) return;
  layoutPending_ = true;
  QMetaObject::invokeMethod(this, [this] { layoutIfNeeded(); }, Qt::QueuedConnection);
}

void CommonView::layoutIfNeeded() {
  if (!layoutPending_) return;
  layoutPending_ = false;
  layoutSubviews();
}

// A resize lays out synchronously and clears the pending flag, so a layout queued before the
// resize does nothing when it runs.
void CommonView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutPending_ = false;
  layoutSubviews();
}

void ShapeLayer::setPath(QPainterPath path) {
  path_ = std::move(path);
  owner_->update();
}

void ShapeLayer::setFillColor(std::optional<QColor> color) {
  fillColor_ = std::move(color);
  owner_->update();
}

void ShapeLayer::setStrokeColor(std::optional<QColor> color) {
  strokeColor_ = std::move(color);
  owner_->update();
}

void ShapeLayer::setLineWidth(double width) {
  lineWidth_ = width;
  owner_->update();
}

void ShapeLayer::paint(QPainter& painter) const {
  // An empty path, or one whose bounding box is empty such as a single horizontal line, paints
  // nothing.
  if (path_.isEmpty() || path_.boundingRect().isEmpty()) return;
  painter.setRenderHint(QPainter::Antialiasing, true);
  if (fillColor_) painter.fillPath(path_, *fillColor_);
  // A stroke needs both a colour and a positive width.
  if (strokeColor_ && lineWidth_ > 0) {
    painter.strokePath(path_, QPen(*strokeColor_, lineWidth_, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  }
}

void ShapeView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  layer_.paint(painter);
}

// Insets by half the line width so the centred stroke stays inside rect: a 20x20 rect with width 2
// gives an ellipse in (1, 1, 18, 18). A rect no wider than the line gives an empty path, which
// ShapeLayer skips.
QPainterPath ringPath(const QRectF& rect, double lineWidth) {
  QPainterPath path;
  const QRectF inner = rect.adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
  if (inner.width() > 0 && inner.height() > 0) path.addEllipse(inner);
  return path;
}

void CircleView::commonSetup() {
  setAttribute(Qt::WA_TranslucentBackground);
  shapeLayer().setLineWidth(2.0);
  shapeLayer().setFillColor(std::nullopt);
  shapeLayer().setStrokeColor(QColor(Qt::white));
  shapeLayer().setPath(ringPath(rect(), 2.0));
}

void CircleView::layoutSubviews() { shapeLayer().setPath(ringPath(rect(), shapeLayer().lineWidth())); }

// Points down: the top edge runs from (0, 0) to bounds.right(), and the tip sits at the bottom
// centre. The fixed (0, 0) start fits bounds that begin at the origin, as rect() does.
QPainterPath TriangleView::trianglePath(const QRectF& bounds) {
  QPainterPath path;
  path.moveTo(0, 0);
  path.lineTo(bounds.right(), 0);
  path.lineTo(bounds.center().x(), bounds.bottom());
  path.lineTo(0, 0);
  return path;
}

void TriangleView::commonSetup() {
  setAttribute(Qt::WA_TranslucentBackground);
  shapeLayer().setFillColor(QColor(Qt::white));
  shapeLayer().setPath(trianglePath(QRectF(rect())));
}

void TriangleView::layoutSubviews() { shapeLayer().setPath(trianglePath(QRectF(rect()))); }

void HorizontalGradientView::commonSetup() {
  start_ = platformColor(startColor_);
  end_ = platformColor(endColor_);
  update();
}

// Both cached QColors are rebuilt on every setter, and paintEvent reads only the cached pair.
void HorizontalGradientView::setStartColor(vl::Color color) {
  startColor_ = color;
  start_ = platformColor(startColor_);
  end_ = platformColor(endColor_);
  update();
}

void HorizontalGradientView::setEndColor(vl::Color color) {
  endColor_ = color;
  start_ = platformColor(startColor_);
  end_ = platformColor(endColor_);
  update();
}

void HorizontalGradientView::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  QPainter painter(this);
  QLinearGradient gradient(QPointF(0, height() / 2.0), QPointF(width(), height() / 2.0));
  gradient.setColorAt(0, start_);
  gradient.setColorAt(1, end_);
  painter.fillRect(rect(), gradient);
}

}  // namespace velto
