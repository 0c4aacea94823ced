#include "tessellum/core/render.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>

#include "tessellum/core/blend.h"
#include "tessellum/core/filters/parallel_rows.h"
#include "tessellum/core/huge_pages.h"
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
// Whole pictures from this many pixels are composited in bands on several threads, each band
// about kParallelBandPixels (whole rows of tiles) or more.
constexpr std::int64_t kParallelCompositePixels = 256 * 256;
constexpr std::int32_t kParallelBandPixels = 16 * 1024;

// Which pixels of a tile the stroke in progress covers, one byte each (non-zero: covered), every
// `step` bytes: the coverage mask's tile, or the path filled into `scratch` by the context's
// nonzero rasteriser. Null when it covers none.
struct TileCoverage {
  const std::uint8_t* bytes = nullptr;
  std::size_t step = 1;
  bool covers(std::size_t pixel) const { return bytes[pixel * step] != 0; }
};

TileCoverage tileCoverage(const MeldConfiguration& meld, Point tileOrigin, std::array<std::uint8_t, Tile::kBytes>& scratch) {
  static_assert(stroke::CoverageMask::kSide == Tile::kSide, "the coverage's tiles are the layers' tiles");
  if (const auto& mask = meld.coverage()) {
    const std::int32_t column = tileOrigin.x / Tile::kSide, row = tileOrigin.y / Tile::kSide;
    if (column >= mask->columns() || row >= mask->rows()) return {};
    return {mask->tile(column, row), 1};
  }
  scratch.fill(0);
  Context context(scratch.data(), Size{Tile::kSide, Tile::kSide}, Tile::kStride, tileOrigin);
  context.setBlendMode(BlendMode::Copy);
  context.setFillColor(Color{255, 255, 255, 255});
  context.fillPath(meld.path());
  for (std::size_t i = 3; i < scratch.size(); i += 4) {
    if (scratch[i] != 0) return {scratch.data() + 3, 4};  // the alpha bytes
  }
  return {};
}

// The active layer's pixels under the stroke in progress: the meld colour (replacing, or over
// the layer's pixel after opacity), with the layer's opacity in their alpha, so they are
// composited without a second opacity factor. The pixels the stroke does not cover are composited
// from the layer as they always are, so that they look the same with or without a stroke.
void meldTile(const MeldConfiguration& meld, const Tile* tile, std::uint32_t opacity8, const TileCoverage& coverage,
              std::uint8_t* out /* kTilePixels × 4 */) {
  const Color mc = meld.color();
  for (std::size_t i = 0; i < kTilePixels; ++i) {
    if (!coverage.covers(i)) continue;
    std::uint8_t* q = out + i * 4;
    if (tile) {
      std::memcpy(q, tile->bytes.data() + i * 4, 4);
      if (opacity8 != 255) q[3] = static_cast<std::uint8_t>(pixel::scaleAlpha(q[3], opacity8));
    } else {
      std::memset(q, 0, 4);
    }
    pixel::paintStroke(q, mc.r, mc.g, mc.b, mc.a, meld.blendsWhileDrawing());
  }
}

}  // namespace

MeldConfiguration::MeldConfiguration(Path path, Color color, bool blends)
    : path_(std::move(path)), color_(color), blends_(blends), bounds_(pathBounds(path_)) {}

MeldConfiguration::MeldConfiguration(std::shared_ptr<const stroke::CoverageMask> coverage, Color color, bool blends)
    : coverage_(std::move(coverage)), color_(color), blends_(blends), bounds_(coverage_ ? coverage_->bounds() : Rect{}) {}

std::shared_ptr<const MeldConfiguration> MeldConfiguration::initWithBezierPath(Path path, Color color,
                                                                              bool blendsWhileDrawing) {
  try {
    return std::make_shared<const MeldConfiguration>(std::move(path), color, blendsWhileDrawing);
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

std::shared_ptr<const MeldConfiguration> MeldConfiguration::initWithCoverage(
    std::shared_ptr<const stroke::CoverageMask> coverage, Color color, bool blendsWhileDrawing) {
  if (!coverage) return nullptr;
  try {
    return std::make_shared<const MeldConfiguration>(std::move(coverage), color, blendsWhileDrawing);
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
    // One row's accumulator and the meld's scratch tiles.
    struct Source {
      const std::uint8_t* bytes;  // a tile's pixels, or null (transparent)
      std::uint32_t opacity;
      std::int32_t mode;
      // The stroke's pixels, where the tile's coverage covers (composited at full strength).
      const std::uint8_t* melded = nullptr;
    };
    std::vector<Source> sources;
    sources.reserve(visible.size());
    std::vector<std::uint16_t> acc(std::size_t(Tile::kSide) * 4);
    std::vector<std::uint8_t> melded;
    std::array<std::uint8_t, Tile::kBytes> coverageScratch;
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
        // The stroke in progress over this tile, if it covers any of its pixels.
        TileCoverage coverage;
        if (options.meld && !tileRect.intersect(meldBounds).isEmpty()) {
          coverage = tileCoverage(*options.meld, tileRect.origin, coverageScratch);
        }
        const bool meldHere = coverage.bytes != nullptr;
        const VisibleLayer* alone = nullptr;
        int contributing = 0;
        for (const VisibleLayer& v : visible) {
          if (!(v.meld && meldHere) && (!v.tiles->tile(tx, ty) || v.opacity == 0)) continue;
          ++contributing;
          alone = &v;
        }
        if (meldHere) {
          for (const VisibleLayer& v : visible) {
            if (!v.meld) continue;
            if (melded.empty()) melded.resize(Tile::kBytes);
            meldTile(*options.meld, v.tiles->tile(tx, ty).get(), v.opacity8, coverage, melded.data());
          }
        }
        // Runs of covered and uncovered pixels along row y of the tile, from x0 to x1.
        const auto runs = [&](std::int32_t y, const auto& run) {
          const std::size_t rowStart = std::size_t(y) * Tile::kSide;
          for (std::int32_t a = x0; a < x1;) {
            const bool covered = coverage.covers(rowStart + std::size_t(a));
            std::int32_t b = a + 1;
            while (b < x1 && coverage.covers(rowStart + std::size_t(b)) == covered) ++b;
            run(a, b, covered);
            a = b;
          }
        };
        // One layer alone in the tile at full strength: its bytes are the result (exact, and
        // the common case of a single-layer picture); where the stroke covers it, the stroke.
        if (contributing == 1 && alone->opacity == blend::kOne && !options.overWhite) {
          const Tile* tile = alone->tiles->tile(tx, ty).get();
          for (std::int32_t y = y0; y < y1; ++y) {
            std::uint8_t* o = out + std::size_t(tileY + y - region.origin.y) * stride +
                              std::size_t(tileX + x0 - region.origin.x) * 4;
            if (tile) {
              std::memcpy(o, tile->row(y) + std::size_t(x0) * 4, std::size_t(w) * 4);
            } else {
              std::memset(o, 0, std::size_t(w) * 4);
            }
            if (!(alone->meld && meldHere)) continue;
            runs(y, [&](std::int32_t a, std::int32_t b, bool covered) {
              if (!covered) return;
              std::fill(acc.begin(), acc.begin() + std::ptrdiff_t(b - a) * 4, std::uint16_t{0});
              blend::compositeRow(acc.data(), melded.data() + std::size_t(y) * Tile::kStride + std::size_t(a) * 4, b - a,
                                  blend::kOne, alone->mode);
              blend::resolveRow(o + std::size_t(a - x0) * 4, acc.data(), b - a);
            });
          }
          continue;
        }
        // The tile's contributing sources, bottom first; then row by row through all of them,
        // so one accumulator row stays in the first cache level.
        sources.clear();
        for (const VisibleLayer& v : visible) {
          const Tile* tile = v.tiles->tile(tx, ty).get();
          Source source{tile ? tile->bytes.data() : nullptr, v.opacity, v.mode};
          if (v.meld && meldHere) source.melded = melded.data();
          if (source.melded != nullptr || (source.bytes != nullptr && v.opacity != 0)) sources.push_back(source);
        }
        for (std::int32_t y = y0; y < y1; ++y) {
          std::fill(acc.begin(), acc.end(), std::uint16_t{0});
          const std::size_t offset = std::size_t(y) * Tile::kStride + std::size_t(x0) * 4;
          for (const Source& source : sources) {
            if (source.melded == nullptr) {
              blend::compositeRow(acc.data(), source.bytes + offset, w, source.opacity, source.mode);
              continue;
            }
            runs(y, [&](std::int32_t a, std::int32_t b, bool covered) {
              const std::size_t at = std::size_t(y) * Tile::kStride + std::size_t(a) * 4;
              std::uint16_t* into = acc.data() + std::size_t(a - x0) * 4;
              if (covered) {
                blend::compositeRow(into, source.melded + at, b - a, blend::kOne, source.mode);
              } else if (source.bytes != nullptr && source.opacity != 0) {
                blend::compositeRow(into, source.bytes + at, b - a, source.opacity, source.mode);
              }
            });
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
    Data out = detail::largeBuffer(stride * std::size_t(size.height));
    // Large pictures in bands of whole tile rows on the worker pool, the caller taking bands too.
    const std::int32_t rows = std::int64_t{size.width} * size.height >= kParallelCompositePixels
                                  ? Tile::kSide * std::max(1, kParallelBandPixels / (size.width * Tile::kSide))
                                  : size.height;
    std::atomic<bool> composited{true};
    const bool ran = detail::parallelRows(size.height, rows, [&](std::int32_t y0, std::int32_t y1) {
      if (!compositeRegion(size, layers, Rect{{0, y0}, {size.width, y1 - y0}}, out.data() + std::size_t(y0) * stride,
                           stride, options)) {
        composited = false;
      }
    });
    if (!ran || !composited) return nullptr;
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
