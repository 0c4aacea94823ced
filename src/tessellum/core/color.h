#pragma once
// Colour conversions: HSV (integer hue degrees, percent saturation and value) and the
// platform's floating colours. Pure functions, any thread.
#include "tessellum/core/values.h"

namespace vl {

// Integer and deterministic: v = round(100·max/255); s = round(100·(max−min)/max), 0 for black;
// hue 0 for greys, else the 60° sector formula rounded to the nearest degree (may give 360).
HSVColor ColorToHSVColor(Color color);
// The inverse: hue 360 is 0, saturation and value are clamped to 100, channels rounded.
Color ColorFromHSVColor(HSVColor hsv);

// Exact: channel / 255, alpha included.
PlatformColor CGColorCreateWithVLColor(Color color);
PlatformColor ColorToUIColor(Color color);
// Clamps to [0, 1] and rounds; the exact inverse of the two above.
Color ColorFromCGColor(PlatformColor color);

}  // namespace vl
