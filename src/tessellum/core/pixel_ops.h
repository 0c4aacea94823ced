#pragma once
// Straight-alpha pixel arithmetic shared by the context and the compositor. Pure, any thread.
#include <cstdint>

namespace vl::pixel {

// Source-over of one straight-alpha source pixel onto one destination pixel. `sa` already
// includes any opacity (0...255).
inline void blendOver(std::uint8_t* d, std::uint8_t sr, std::uint8_t sg, std::uint8_t sb, std::uint32_t sa) {
  if (sa == 0) return;
  const std::uint32_t da = d[3];
  if (sa == 255 || da == 0) {
    d[0] = sr;
    d[1] = sg;
    d[2] = sb;
    d[3] = static_cast<std::uint8_t>(sa);
    return;
  }
  // Weights in units of 1/255²: the source counts sa·255, the destination da·(255 − sa).
  const std::uint32_t sw = sa * 255;
  const std::uint32_t dw = da * (255 - sa);
  const std::uint32_t total = sw + dw;
  const std::uint32_t half = total / 2;
  d[0] = static_cast<std::uint8_t>((sr * sw + d[0] * dw + half) / total);
  d[1] = static_cast<std::uint8_t>((sg * sw + d[1] * dw + half) / total);
  d[2] = static_cast<std::uint8_t>((sb * sw + d[2] * dw + half) / total);
  d[3] = static_cast<std::uint8_t>((total + 127) / 255);
}

// A stroke's colour onto one pixel: over it (blends) or in its place. The canvas view's preview of
// a stroke and the stroke's commit both paint through here, so the two agree to the bit.
inline void paintStroke(std::uint8_t* d, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a, bool blends) {
  if (blends) {
    blendOver(d, r, g, b, a);
    return;
  }
  d[0] = r;
  d[1] = g;
  d[2] = b;
  d[3] = a;
}

// alpha × scale / 255, rounded; scale 0...255.
inline std::uint32_t scaleAlpha(std::uint32_t alpha, std::uint32_t scale) {
  const std::uint32_t t = alpha * scale + 128;
  return (t + (t >> 8)) >> 8;
}

}  // namespace vl::pixel
