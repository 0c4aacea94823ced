#pragma once
// The outline of the canvas's selection for the marching ants. Main thread.
#include <cstdint>
#include <memory>

#include "tessellum/core/context.h"

namespace vl {

class Canvas;
class SelectionMask;

class SelectionMarquee {
 public:
  // The mask's outline along pixel edges, scaled by `scale`: one closed polygon per boundary
  // loop, holes included, runs of collinear edges merged into one side. Outer loops run
  // clockwise on screen (y down), holes the other way. Empty without a selection. Cached per
  // (mask generation, scale).
  Path pathWithScale(std::int32_t scale, const Canvas& canvas);

  // The outline of any mask at scale 1 (built in time proportional to the mask's area scan plus
  // its edge count).
  static Path outlineOfMask(const SelectionMask& mask, std::int32_t scale);

  // How many times an outline was built (the cache's effect, for tests).
  std::uint64_t buildCount() const { return builds_; }

 private:
  std::uint64_t generation_ = 0;
  std::int32_t scale_ = 0;
  Path cached_;
  std::uint64_t builds_ = 0;
};

}  // namespace vl
