/*
 * Builds layers, normalising the opacity before construction so that no layer made here holds a
 * value outside 0...100.
 */
#include "tessellum/core/layer.h"

#include <algorithm>
#include <cmath>

namespace vl {

std::shared_ptr<Layer> Layer::create(Properties properties, TileTablePtr tiles) {
  if (!tiles) return nullptr;
  // NaN is tested first because std::clamp passes NaN through; otherwise -5 becomes 0 and 150
  // becomes 100.
  properties.opacity = std::isnan(properties.opacity) ? kMaxOpacity : std::clamp(properties.opacity, 0.0, kMaxOpacity);
  try {
    return std::make_shared<Layer>(std::move(properties), std::move(tiles));
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

}  // namespace vl
