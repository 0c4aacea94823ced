#include "tessellum/ui/selection_layer.h"

#include <QPen>

#include "tessellum/ui/path_conversions.h"

namespace vl {

void SelectionLayer::setPath(Path path) {
  path_ = std::move(path);
  qpath_ = toQPainterPath(path_);
}

void SelectionLayer::paint(QPainter& painter) const {
  if (qpath_.isEmpty()) return;
  painter.save();
  QPen pen(Qt::black);
  pen.setWidth(1);
  pen.setCosmetic(true);
  pen.setCapStyle(Qt::FlatCap);
  // With a width of 1 the pattern and offset are in points.
  pen.setDashPattern({kDash, kDash});
  pen.setDashOffset(phase_);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(qpath_);
  painter.restore();
}

}  // namespace vl
