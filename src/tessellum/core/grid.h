#pragma once
// The editor's grid as an immutable value: each change answers a new grid. Any thread.
#include <cstdint>

#include "tessellum/core/values.h"

namespace vl {

class Grid {
 public:
  static constexpr std::int32_t kMaxUnitSide = 4096;
  static constexpr Color kDefaultColor{0, 0, 0, 64};

  // Not drawn, not isometric, 1 × 1 units, black at alpha 64.
  Grid() = default;
  // Every field given; unit sides are clamped to 1...kMaxUnitSide.
  static Grid make(bool shouldDraw, bool isometric, Size unitSize, Color color);

  bool shouldDraw() const { return shouldDraw_; }
  bool isometric() const { return isometric_; }
  Size unitSize() const { return unitSize_; }
  Color color() const { return color_; }

  Grid toggledGrid() const;
  Grid toggledIsometricGrid() const;
  Grid gridByChangingSize(Size size) const;
  Grid gridByChangingColor(Color color) const;
  Grid copy() const { return *this; }

  bool operator==(const Grid&) const = default;

 private:
  bool shouldDraw_ = false;
  bool isometric_ = false;
  Size unitSize_{1, 1};
  Color color_ = kDefaultColor;
};

}  // namespace vl
