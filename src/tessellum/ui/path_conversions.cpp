#include "tessellum/ui/path_conversions.h"

#include "tessellum/ui/qt_conversions.h"

namespace vl {

QPainterPath toQPainterPath(const Path& path) {
  QPainterPath out;
  out.setFillRule(Qt::WindingFill);
  for (const auto& polygon : path.polygons()) {
    if (polygon.size() < 2) continue;
    out.moveTo(polygon[0].x, polygon[0].y);
    for (std::size_t i = 1; i < polygon.size(); ++i) out.lineTo(polygon[i].x, polygon[i].y);
    out.closeSubpath();
  }
  return out;
}

Path toPath(const QPainterPath& path) {
  Path out;
  for (const QPolygonF& polygon : path.toSubpathPolygons()) {
    std::vector<PointD> points;
    points.reserve(std::size_t(polygon.size()));
    for (const QPointF& p : polygon) points.push_back(PointD{p.x(), p.y()});
    // Qt repeats the first point to close a subpath; the core's polygons are closed already.
    if (points.size() > 1 && points.front() == points.back()) points.pop_back();
    if (!points.empty()) out.addPolygon(std::move(points));
  }
  return out;
}

QBrush patternBrush(std::shared_ptr<const Image> tile) {
  if (!tile) return QBrush(Qt::NoBrush);
  // A deep copy: the brush may outlive the tile, and Qt converts it for painting anyway.
  return QBrush(toQImage(std::move(tile)).copy());
}

}  // namespace vl
