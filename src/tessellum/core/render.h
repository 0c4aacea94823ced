#pragma once
// Plain compositing of layers into one picture. Pure over immutable inputs: any thread.
#include <memory>
#include <vector>

#include "tessellum/core/image.h"
#include "tessellum/core/layer.h"

namespace vl {

// The visible layers, bottom first, blended normally with their opacity onto transparency.
// Null above the image limits or when memory runs out.
std::shared_ptr<const Image> compositeLayers(Size size, const std::vector<std::shared_ptr<Layer>>& layers);

}  // namespace vl
