// The grid's pattern tile, drawn by the canvas view as a repeating brush.
#include <algorithm>
#include <cmath>

#include "tessellum/core/grid.h"
#include "tessellum/core/image.h"

namespace vl {

bool Grid::canDrawWithScale(std::int32_t scale) const {
  if (!shouldDraw_ || scale < 1) return false;
  // 64-bit products: units are at most 4096 and scale at most 2³¹ − 1.
  const std::int64_t shortSide = std::int64_t(std::min(unitSize_.width, unitSize_.height)) * scale;
  const std::int64_t longSide = std::int64_t(std::max(unitSize_.width, unitSize_.height)) * scale;
  return shortSide >= kMinPatternSide && longSide <= kMaxPatternSide;
}

std::shared_ptr<const Image> Grid::createPatternWithScale(std::int32_t scale) const {
  if (!canDrawWithScale(scale)) return nullptr;
  const std::int32_t w = unitSize_.width * scale, h = unitSize_.height * scale;
  try {
    Data bytes(std::size_t(w) * std::size_t(h) * 4, 0);
    const auto put = [&](std::int32_t x, std::int32_t y) {
      std::uint8_t* p = bytes.data() + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4;
      p[0] = color_.r;
      p[1] = color_.g;
      p[2] = color_.b;
      p[3] = color_.a;
    };
    if (!isometric_) {
      for (std::int32_t x = 0; x < w; ++x) put(x, 0);
      for (std::int32_t y = 1; y < h; ++y) put(0, y);
    } else {
      // The diamond through the middles of the four edges; every tile continues its neighbours'
      // lines. Stepping by columns and by rows keeps both flat and steep lines unbroken.
      const double hw = w / 2.0, hh = h / 2.0;
      const auto clampX = [&](double v) { return std::clamp(std::int32_t(std::floor(v)), 0, w - 1); };
      const auto clampY = [&](double v) { return std::clamp(std::int32_t(std::floor(v)), 0, h - 1); };
      for (std::int32_t x = 0; x < w; ++x) {
        const double reach = hh * (1 - std::fabs(x + 0.5 - hw) / hw);  // distance from the middle row
        put(x, clampY(hh - reach));
        put(x, clampY(hh + reach));
      }
      for (std::int32_t y = 0; y < h; ++y) {
        const double reach = hw * (1 - std::fabs(y + 0.5 - hh) / hh);
        put(clampX(hw - reach), y);
        put(clampX(hw + reach), y);
      }
    }
    return Image::create(Size{w, h}, std::move(bytes));
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

}  // namespace vl
