#include "tessellum/core/render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "tessellum/core/blend.h"
#include "tessellum/core/pixel_ops.h"

namespace vl {

namespace {

// The canvas pixels whose centres a path may cover, clamped far outside any canvas.
Rect pathBounds(const Path& path) {
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  for (const auto& polygon : path.polygons()) {
    for (const PointD& p : polygon) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
      minX = std::min(minX, p.x);
      minY = std::min(minY, p.y);
      maxX = std::max(maxX, p.x);
      maxY = std::max(maxY, p.y);
    }
  }
  if (minX > maxX || minY > maxY) return Rect{};
  static constexpr double kFar = 1 << 24;
  const auto lo = [](double v) { return std::int32_t(std::floor(std::clamp(v, -kFar, kFar))); };
  const auto hi = [](double v) { return std::int32_t(std::ceil(std::clamp(v, -kFar, kFar))); };
  const std::int32_t x0 = lo(minX), y0 = lo(minY);
  return Rect{{x0, y0}, {hi(maxX) - x0, hi(maxY) - y0}};
}

struct VisibleLayer {
  const TileTable* tiles;
  std::uint32_t opacity;  // accumulator factor
  std::uint32_t opacity8;  // 0...255, for the meld's layer
  std::int32_t mode;
  bool meld;
};

constexpr std::size_t kTilePixels = std::size_t(Tile::kSide) * Tile::kSide;

// The active layer's pixels inside the tile with the stroke in progress: covered pixels get the
// meld colour (replacing, or over the layer's pixel after opacity); the others carry the layer's
// opacity in their alpha, so the result is composited without a second opacity factor.
void meldTile(const MeldConfiguration& meld, const Tile* tile, std::uint32_t opacity8, Point tileOrigin,
              std::uint8_t* out /* kTilePixels × 4 */) {
  // The coverage: the path filled into a scratch tile by the context's nonzero rasteriser.
  std::array<std::uint8_t, Tile::kBytes> coverage{};
  Context context(coverage.data(), Size{Tile::kSide, Tile::kSide}, Tile::kStride, tileOrigin);
  context.setBlendMode(BlendMode::Copy);
  context.setFillColor(Color{255, 255, 255, 255});
  context.fillPath(meld.path());
  const Color mc = meld.color();
  for (std::size_t i = 0; i < kTilePixels; ++i) {
    std::uint8_t* q = out + i * 4;
    if (tile) {
      std::memcpy(q, tile->bytes.data() + i * 4, 4);
      if (opacity8 != 255) q[3] = static_cast<std::uint8_t>(pixel::scaleAlpha(q[3], opacity8));
    } else {
      std::memset(q, 0, 4);
    }
    if (coverage[i * 4 + 3] == 0) continue;
    pixel::paintStroke(q, mc.r, mc.g, mc.b, mc.a, meld.blendsWhileDrawing());
  }
}

}  // namespace

MeldConfiguration::MeldConfiguration(Path path, Color color, bool blends)
    : path_(std::move(path)), color_(color), blends_(blends), bounds_(pathBounds(path_)) {}

std::shared_ptr<const MeldConfiguration> MeldConfiguration::initWithBezierPath(Path path, Color color,
                                                                              bool blendsWhileDrawing) {
  try {
    return std::make_shared<const MeldConfiguration>(std::move(path), color, blendsWhileDrawing);
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

bool compositeRegion(Size size, const std::vector<std::shared_ptr<Layer>>& layers, Rect region, std::uint8_t* out,
                     std::size_t stride, const CompositeOptions& options) {
  region = region.intersect(Rect{{0, 0}, size});
  if (region.isEmpty()) return true;
  try {
    std::vector<VisibleLayer> visible;
    visible.reserve(layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i) {
      const Layer& layer = *layers[i];
      if (!layer.visible() || layer.size() != size) continue;
      const std::uint32_t opacity = blend::opacityFactor(layer.opacity());
      const bool meld = options.meld && std::int64_t(i) == options.meldLayer;
      if (opacity == 0 && !meld) continue;
      const auto opacity8 = std::uint32_t(std::lround(std::clamp(layer.opacity(), 0.0, 100.0) / 100.0 * 255.0));
      visible.push_back({layer.tiles().get(), opacity, opacity8, layer.blendMode(), meld});
    }
    const Rect meldBounds = options.meld ? options.meld->bounds() : Rect{};
    // One row's accumulator and the meld's scratch tile.
    struct Source {
      const std::uint8_t* bytes;  // a tile's pixels
      std::uint32_t opacity;
      std::int32_t mode;
    };
    std::vector<Source> sources;
    sources.reserve(visible.size());
    std::vector<std::uint16_t> acc(std::size_t(Tile::kSide) * 4);
    std::vector<std::uint8_t> melded;
    const std::int32_t tx0 = region.origin.x / Tile::kSide, ty0 = region.origin.y / Tile::kSide;
    const std::int32_t tx1 = std::int32_t((region.maxX() - 1) / Tile::kSide);
    const std::int32_t ty1 = std::int32_t((region.maxY() - 1) / Tile::kSide);
    for (std::int32_t ty = ty0; ty <= ty1; ++ty) {
      const std::int32_t tileY = ty * Tile::kSide;
      const std::int32_t y0 = std::max(region.origin.y, tileY) - tileY;
      const std::int32_t y1 = std::int32_t(std::min<std::int64_t>(region.maxY(), tileY + Tile::kSide)) - tileY;
      for (std::int32_t tx = tx0; tx <= tx1; ++tx) {
        const std::int32_t tileX = tx * Tile::kSide;
        const std::int32_t x0 = std::max(region.origin.x, tileX) - tileX;
        const std::int32_t x1 = std::int32_t(std::min<std::int64_t>(region.maxX(), tileX + Tile::kSide)) - tileX;
        const std::int32_t w = x1 - x0;
        const Rect tileRect{{tileX, tileY}, {Tile::kSide, Tile::kSide}};
        // One layer alone in the tile at full strength: its bytes are the result (exact, and
        // the common case of a single-layer picture).
        const VisibleLayer* alone = nullptr;
        int contributing = 0;
        for (const VisibleLayer& v : visible) {
          const bool melded = v.meld && !tileRect.intersect(meldBounds).isEmpty();
          if (!melded && (!v.tiles->tile(tx, ty) || v.opacity == 0)) continue;
          ++contributing;
          alone = melded ? nullptr : &v;
        }
        if (contributing == 1 && alone && alone->opacity == blend::kOne && !options.overWhite) {
          const Tile& tile = *alone->tiles->tile(tx, ty);
          for (std::int32_t y = y0; y < y1; ++y) {
            std::memcpy(out + std::size_t(tileY + y - region.origin.y) * stride +
                            std::size_t(tileX + x0 - region.origin.x) * 4,
                        tile.row(y) + std::size_t(x0) * 4, std::size_t(w) * 4);
          }
          continue;
        }
        // The tile's contributing sources, bottom first; then row by row through all of them,
        // so one accumulator row stays in the first cache level.
        sources.clear();
        for (const VisibleLayer& v : visible) {
          const Tile* tile = v.tiles->tile(tx, ty).get();
          if (v.meld && !tileRect.intersect(meldBounds).isEmpty()) {
            if (melded.empty()) melded.resize(Tile::kBytes);
            meldTile(*options.meld, tile, v.opacity8, tileRect.origin, melded.data());
            sources.push_back({melded.data(), blend::kOne, v.mode});
          } else if (tile && v.opacity != 0) {
            sources.push_back({tile->bytes.data(), v.opacity, v.mode});
          }
        }
        for (std::int32_t y = y0; y < y1; ++y) {
          std::fill(acc.begin(), acc.end(), std::uint16_t{0});
          const std::size_t offset = std::size_t(y) * Tile::kStride + std::size_t(x0) * 4;
          for (const Source& source : sources) {
            blend::compositeRow(acc.data(), source.bytes + offset, w, source.opacity, source.mode);
          }
          if (options.overWhite) blend::flattenOntoWhiteRow(acc.data(), w);
          std::uint8_t* o = out + std::size_t(tileY + y - region.origin.y) * stride +
                            std::size_t(tileX + x0 - region.origin.x) * 4;
          blend::resolveRow(o, acc.data(), w);
        }
      }
    }
    return true;
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return false;
  }
}

std::shared_ptr<const Image> compositeLayers(Size size, const std::vector<std::shared_ptr<Layer>>& layers,
                                             const CompositeOptions& options) {
  if (!Image::isValidSize(size)) return nullptr;
  try {
    const std::size_t stride = std::size_t(size.width) * 4;
    Data out(stride * std::size_t(size.height));
    if (!compositeRegion(size, layers, Rect{{0, 0}, size}, out.data(), stride, options)) return nullptr;
    return Image::create(size, std::move(out));
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

void CGContextPerformBlockPreservingState(Context& context, const std::function<void()>& block) {
  struct Restore {
    Context& c;
    ~Restore() { c.restoreGState(); }
  };
  context.saveGState();
  Restore restore{context};
  if (block) block();
}

}  // namespace vl
