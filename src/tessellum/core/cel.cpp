/*
 * Builds cels. A duration is clamped into kMinDuration…kMaxDuration, and NaN becomes
 * kDefaultDuration. Both factories end in initWithCanvas, which refuses a null canvas and reports
 * a failed allocation, returning null.
 */
#include "tessellum/core/cel.h"

#include <algorithm>
#include <cmath>

namespace vl {

double Cel::clampDuration(double seconds) {
  if (std::isnan(seconds)) return kDefaultDuration;
  return std::clamp(seconds, kMinDuration, kMaxDuration);
}

std::shared_ptr<Cel> Cel::initWithCanvas(std::shared_ptr<Canvas> canvas, double seconds) {
  if (!canvas) return nullptr;
  try {
    return std::make_shared<Cel>(std::move(canvas), seconds);
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

std::shared_ptr<Cel> Cel::initWithSize(Size size, Color color, double seconds) {
  return initWithCanvas(Canvas::initWithSize(size, color), seconds);
}

}  // namespace vl
