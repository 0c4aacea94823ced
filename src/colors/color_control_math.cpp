/*
 * Turns touch positions on the colour controls into saturation, value, hue and alpha, turns those
 * values back into marker positions, and renders the RGBA pixel buffers of the square and the hue
 * strip. Square and alpha touches go through the fixed kColorControlSpan, hue touches through the
 * strip's real width, and every result is truncated toward zero.
 */
#include "colors/color_control_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tessellum/core/color.h"

namespace velto {

namespace {

// Clamps to 0...kColorControlSpan and scales to 0...1: with the 200-point span, x = 100 gives 0.5,
// and x = -5 or 250 give 0 and 1.
double fraction(double position) { return std::min(std::max(position, 0.0) / kColorControlSpan, 1.0); }

}  // namespace

std::pair<int, int> saturationValueForTouch(double x, double y) {
  const int saturation = static_cast<int>(fraction(x) * 100);
  // Value runs upward: y = 150 gives fraction 0.75, so value 25.
  const int value = 100 - static_cast<int>(fraction(y) * 100);
  return {saturation, value};
}

int hueForTouch(double x, double width) {
  if (width <= 0) return 0;
  double position = std::max(x, 0.0);
  // Kept below width so the hue never reaches 360: on a 300-wide strip x = 300 becomes 299, and
  // 299 · 360 / 300 = 358.8 truncates to 358.
  if (position >= width) position = width - 1;
  return static_cast<int>(position * 360 / width);
}

int alphaForTouch(double x) { return static_cast<int>(fraction(x) * 255); }

std::pair<double, double> saturationValueMarker(double width, double height, int saturation, int value) {
  // Value 100 puts the centre at -1 and value 0 at height - 1.
  return {width * saturation / 100, height - height * value / 100 - 1};
}

double hueMarker(double width, int hue) { return width * hue / 360; }

double alphaMarker(int alpha) { return alpha / 255.0 * kColorControlSpan; }

vl::Data renderSaturationValuePixels(int width, int height, int hue) {
  if (width <= 0 || height <= 0) return {};
  vl::Data pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  // Cells are square and sized from the width alone: at 450 pixels they are 4 pixels and the 101
  // cells cover 404 pixels; at 400 the 101st column and row start at 400 and are dropped.
  const int cell = width / 100;
  if (cell == 0) return pixels;
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  for (int i = 0; i <= 100; ++i) {
    const int top = i * cell;
    if (top >= height) break;
    const int bottom = std::min(top + cell, height);
    for (int j = 0; j <= 100; ++j) {
      const int left = j * cell;
      if (left >= width) break;
      const int right = std::min(left + cell, width);
      const vl::Color c = vl::ColorFromHSVColor(vl::HSVColor{static_cast<std::uint16_t>(hue),
                                                             static_cast<std::uint8_t>(j),
                                                             static_cast<std::uint8_t>(100 - i), 255});
      const std::uint8_t bytes[4] = {c.r, c.g, c.b, c.a};
      std::uint8_t* row = pixels.data() + static_cast<std::size_t>(top) * stride;
      for (int x = left; x < right; ++x) std::memcpy(row + static_cast<std::size_t>(x) * 4, bytes, 4);
      // The cell's first row is filled pixel by pixel, then copied down its remaining rows.
      for (int y = top + 1; y < bottom; ++y) {
        std::memcpy(pixels.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(left) * 4,
                    row + static_cast<std::size_t>(left) * 4, static_cast<std::size_t>(right - left) * 4);
      }
    }
  }
  return pixels;
}

vl::Data renderHuePixels(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  vl::Data pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  const double step = 360.0 / width;
  for (int x = 0; x < width; ++x) {
    const vl::Color c = vl::ColorFromHSVColor(vl::HSVColor{static_cast<std::uint16_t>(std::floor(step * x)), 100, 100, 255});
    const std::uint8_t bytes[4] = {c.r, c.g, c.b, c.a};
    std::memcpy(pixels.data() + static_cast<std::size_t>(x) * 4, bytes, 4);
  }
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  // Every other row repeats the first, since hue depends only on x.
  for (int y = 1; y < height; ++y) std::memcpy(pixels.data() + y * stride, pixels.data(), stride);
  return pixels;
}

}  // namespace velto
