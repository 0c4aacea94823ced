#include "tessellum/core/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tessellum/core/pixel_ops.h"

namespace vl {

namespace {

// Blends one tile row run onto the destination with the layer's opacity (0...255).
void blendRun(std::uint8_t* dst, const std::uint8_t* src, std::int32_t count, std::uint32_t opacity) {
  if (opacity == 255) {
    for (std::int32_t i = 0; i < count; ++i, dst += 4, src += 4) pixel::blendOver(dst, src[0], src[1], src[2], src[3]);
  } else {
    for (std::int32_t i = 0; i < count; ++i, dst += 4, src += 4) {
      pixel::blendOver(dst, src[0], src[1], src[2], pixel::scaleAlpha(src[3], opacity));
    }
  }
}

}  // namespace

std::shared_ptr<const Image> compositeLayers(Size size, const std::vector<std::shared_ptr<Layer>>& layers) {
  if (!Image::isValidSize(size)) return nullptr;
  try {
    struct Visible {
      const TileTable* tiles;
      std::uint32_t opacity;
    };
    std::vector<Visible> visible;
    for (const auto& layer : layers) {
      if (!layer->visible() || layer->size() != size) continue;
      const auto opacity = std::uint32_t(std::lround(layer->opacity() / Layer::kMaxOpacity * 255.0));
      if (opacity == 0) continue;
      visible.push_back({layer->tiles().get(), opacity});
    }
    const std::size_t stride = std::size_t(size.width) * 4;
    Data out(stride * std::size_t(size.height), 0);
    const std::int32_t cols = TileTable::tilesAcross(size.width), rows = TileTable::tilesAcross(size.height);
    for (std::int32_t ty = 0; ty < rows; ++ty) {
      const std::int32_t y0 = ty * Tile::kSide, h = std::min(Tile::kSide, size.height - y0);
      for (std::int32_t tx = 0; tx < cols; ++tx) {
        const std::int32_t x0 = tx * Tile::kSide, w = std::min(Tile::kSide, size.width - x0);
        std::uint8_t* base = out.data() + std::size_t(y0) * stride + std::size_t(x0) * 4;
        bool empty = true;
        for (const Visible& v : visible) {
          const TilePtr& tile = v.tiles->tile(tx, ty);
          if (!tile) continue;
          for (std::int32_t y = 0; y < h; ++y) {
            std::uint8_t* dst = base + std::size_t(y) * stride;
            if (empty && v.opacity == 255) std::memcpy(dst, tile->row(y), std::size_t(w) * 4);
            else blendRun(dst, tile->row(y), w, v.opacity);
          }
          empty = false;
        }
      }
    }
    return Image::create(size, std::move(out));
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

}  // namespace vl
