/*
 * Builds grid values; every variant goes through make(), so each copy-with-a-change gets the same
 * clamping of unit sides to 1...kMaxUnitSide.
 */
#include "tessellum/core/grid.h"

#include <algorithm>

namespace vl {

Grid Grid::make(bool shouldDraw, bool isometric, Size unitSize, Color color) {
  Grid g;
  g.shouldDraw_ = shouldDraw;
  g.isometric_ = isometric;
  // For example, a unit of {0, 5000} becomes {1, 4096}.
  g.unitSize_ = Size{std::clamp(unitSize.width, 1, kMaxUnitSide), std::clamp(unitSize.height, 1, kMaxUnitSide)};
  g.color_ = color;
  return g;
}

Grid Grid::toggledGrid() const { return make(!shouldDraw_, isometric_, unitSize_, color_); }
Grid Grid::toggledIsometricGrid() const { return make(shouldDraw_, !isometric_, unitSize_, color_); }
Grid Grid::gridByChangingSize(Size size) const { return make(shouldDraw_, isometric_, size, color_); }
Grid Grid::gridByChangingColor(Color color) const { return make(shouldDraw_, isometric_, unitSize_, color); }

}  // namespace vl
