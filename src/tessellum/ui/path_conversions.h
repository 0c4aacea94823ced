#pragma once
// The drawing core's paths and pattern tiles as Qt painting types. Any thread (the types are
// reentrant); painting itself happens on the main thread.
#include <memory>

#include <QBrush>
#include <QPainterPath>

#include "tessellum/core/context.h"
#include "tessellum/core/image.h"

namespace vl {

// Closed subpaths, winding fill: the same region the core fills.
QPainterPath toQPainterPath(const Path& path);
// Curves are flattened; every subpath becomes a closed polygon.
Path toPath(const QPainterPath& path);
// A brush repeating the tile (the grid pattern) from the painter's origin, without smoothing.
// A no-brush for null.
QBrush patternBrush(std::shared_ptr<const Image> tile);

}  // namespace vl
