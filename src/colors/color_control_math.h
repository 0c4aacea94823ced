#pragma once
// The arithmetic of the saturation/value square, the hue strip and the alpha strip: touches to
// values, values to marker places and the pixels of their pictures. Coordinates are in the
// control's content rectangle. Qt-free.
#include <utility>

#include "tessellum/core/values.h"

namespace velto {

// The span, in points, over which the square and the alpha strip map touches (their built size).
inline constexpr double kColorControlSpan = 200.0;

// Saturation (0...100) and value (0...100) for a touch at (x, y).
std::pair<int, int> saturationValueForTouch(double x, double y);
// Hue (0...359) for a touch at x on a strip `width` wide; 0 for an empty strip.
int hueForTouch(double x, double width);
// Alpha (0...255) for a touch at x.
int alphaForTouch(double x);

// The square's marker centre for saturation s and value v on a `width` × `height` square.
std::pair<double, double> saturationValueMarker(double width, double height, int saturation, int value);
// The hue marker's centre x on a strip `width` wide.
double hueMarker(double width, int hue);
// The alpha marker's centre x.
double alphaMarker(int alpha);

// The square's picture for hue `hue`: W × H straight RGBA pixels in cells of ⌊W/100⌋ pixels,
// 101 × 101 of them (saturation left to right, value 100 to 0 top to bottom); what the cells do
// not cover stays transparent.
vl::Data renderSaturationValuePixels(int width, int height, int hue);
// The hue strip's picture: column x has hue ⌊x · 360 / W⌋ at full saturation and value.
vl::Data renderHuePixels(int width, int height);

}  // namespace velto
