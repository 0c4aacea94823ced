#include "tessellum/core/color.h"

#include <algorithm>
#include <cmath>

namespace vl {

namespace {
// round(n / d) for n >= 0, d > 0.
constexpr int roundedDiv(int n, int d) { return (2 * n + d) / (2 * d); }
}  // namespace

HSVColor ColorToHSVColor(Color c) {
  const int r = c.r, g = c.g, b = c.b;
  const int mx = std::max({r, g, b});
  const int mn = std::min({r, g, b});
  const int d = mx - mn;
  HSVColor hsv;
  hsv.alpha = c.a;
  hsv.value = static_cast<std::uint8_t>(roundedDiv(100 * mx, 255));
  hsv.saturation = mx == 0 ? 0 : static_cast<std::uint8_t>(roundedDiv(100 * d, mx));
  if (d == 0) return hsv;
  // Numerators are offset by whole turns so that the rounding division sees only non-negative
  // values; the offset is taken off again afterwards.
  int hue;
  if (mx == r) {
    hue = roundedDiv(60 * (g - b) + 360 * d, d) - 360;
    if (hue < 0) hue += 360;
  } else if (mx == g) {
    hue = roundedDiv(60 * (b - r) + 120 * d, d);
  } else {
    hue = roundedDiv(60 * (r - g) + 240 * d, d);
  }
  hsv.hue = static_cast<std::uint16_t>(hue);
  return hsv;
}

Color ColorFromHSVColor(HSVColor hsv) {
  // The colour wheel repaints its whole field per hue change, so this stays free of sector
  // branches: each channel is v − v·s·clamp(min(k, 4 − k), 0, 1) with k = (n + h/60) mod 6.
  const float h = float(hsv.hue % 360) / 60.0f;
  const float s = float(std::min<int>(hsv.saturation, 100)) / 100.0f;
  const float v = float(std::min<int>(hsv.value, 100)) * (255.0f / 100.0f);
  const auto channel = [&](float n) {
    float k = n + h;
    k -= k >= 6.0f ? 6.0f : 0.0f;
    const float f = std::clamp(std::min(k, 4.0f - k), 0.0f, 1.0f);
    return static_cast<std::uint8_t>(v - v * s * f + 0.5f);
  };
  return Color{channel(5.0f), channel(3.0f), channel(1.0f), hsv.alpha};
}

PlatformColor CGColorCreateWithVLColor(Color c) {
  return PlatformColor{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

PlatformColor ColorToUIColor(Color c) { return CGColorCreateWithVLColor(c); }

Color ColorFromCGColor(PlatformColor p) {
  const auto channel = [](double x) {
    if (!(x > 0.0)) return std::uint8_t{0};  // also NaN
    if (x >= 1.0) return std::uint8_t{255};
    return static_cast<std::uint8_t>(std::lround(x * 255.0));
  };
  return Color{channel(p.r), channel(p.g), channel(p.b), channel(p.a)};
}

}  // namespace vl
