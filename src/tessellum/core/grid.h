#pragma once
// The editor's grid as an immutable value: each change answers a new grid. Any thread.
#include <cstdint>
#include <memory>

#include "tessellum/core/values.h"

namespace vl {

class Image;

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

  // ---- Drawing (grid_pattern.cpp) ----
  // The smallest and largest pattern tile side in points.
  static constexpr std::int32_t kMinPatternSide = 4;
  static constexpr std::int32_t kMaxPatternSide = 4096;
  // Whether the grid shows at `scale` points per canvas pixel: drawn, and the unit's short side
  // at least kMinPatternSide and its long side at most kMaxPatternSide points.
  bool canDrawWithScale(std::int32_t scale) const;
  // One repeating tile of the grid at `scale`: unit × scale points with a 1-point line along
  // the top and left edges (isometric: a diamond lattice inscribed in the tile). Null when
  // canDrawWithScale(scale) is false.
  std::shared_ptr<const Image> createPatternWithScale(std::int32_t scale) const;

 private:
  bool shouldDraw_ = false;
  bool isometric_ = false;
  Size unitSize_{1, 1};
  Color color_ = kDefaultColor;
};

}  // namespace vl
