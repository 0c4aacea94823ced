#pragma once
// The marching ants: the selection outline as black dashes of 6 points on, 6 off (a period of
// 12, the span the canvas view animates the phase over), one point wide at any zoom. The view
// draws its white underlay below them. Main thread.
#include <QPainter>
#include <QPainterPath>

#include "tessellum/core/context.h"

namespace vl {

class SelectionLayer {
 public:
  static constexpr double kDash = 6;
  static constexpr double kPeriod = 2 * kDash;

  void setPath(Path path);
  const Path& path() const { return path_; }
  void setLineDashPhase(double phase) { phase_ = phase; }
  double lineDashPhase() const { return phase_; }
  void paint(QPainter& painter) const;

 private:
  Path path_;
  QPainterPath qpath_;
  double phase_ = 0;
};

}  // namespace vl
