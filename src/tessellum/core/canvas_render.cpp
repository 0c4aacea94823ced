// The canvas's drawing calls: the view's tiles, pictures with and without transparency, layer
// thumbnails and the layer's quick image.
#include <algorithm>
#include <cmath>

#include "tessellum/core/canvas.h"
#include "tessellum/core/context.h"
#include "tessellum/core/render.h"

namespace vl {

namespace {

// Column (or row) weights of an area average from `from` source pixels to `to` output pixels:
// output i covers source [i·from/to, (i+1)·from/to), each source pixel weighted by its overlap.
struct Tap {
  // First source column or row that this output pixel overlaps.
  std::int32_t first;
  // One weight per consecutive source pixel from `first` on, each the overlap divided by the span,
  // so together they come to 1.
  std::vector<float> weights;
};

// With from 5 and to 2 the span is 2.5: output 0 takes sources 0, 1, 2 at 0.4, 0.4, 0.2, and
// output 1 takes 2, 3, 4 at 0.2, 0.4, 0.4, so the pixel cut by the boundary is shared between
// them.
std::vector<Tap> areaTaps(std::int32_t from, std::int32_t to) {
  std::vector<Tap> taps;
  taps.resize(std::size_t(to));
  const double step = double(from) / to;
  for (std::int32_t i = 0; i < to; ++i) {
    const double a = i * step, b = (i + 1) * step;
    Tap& tap = taps[std::size_t(i)];
    tap.first = std::int32_t(std::floor(a));
    // Capping at the last source pixel keeps a `b` that floating point rounds just past `from`
    // from reaching beyond the row.
    const std::int32_t last = std::min(from - 1, std::int32_t(std::ceil(b)) - 1);
    for (std::int32_t s = tap.first; s <= last; ++s) {
      const double overlap = std::min(b, double(s + 1)) - std::max(a, double(s));
      // The max with zero drops tiny negative overlaps that floating-point error can leave at the
      // ends.
      tap.weights.push_back(float(std::max(0.0, overlap) / step));
    }
  }
  return taps;
}

// Area-average downscale of a layer's pixels in premultiplied float, back to straight RGBA8. The
// pixels are read a band of rows at a time and each row is added to the output rows it weighs
// in, in row order: the same sums as averaging a whole picture of the layer, without making one.
std::shared_ptr<const Image> areaAverage(const TileTable& tiles, Size to) {
  const std::int32_t sw = tiles.size().width, sh = tiles.size().height;
  const std::vector<Tap> columns = areaTaps(sw, to.width), rows = areaTaps(sh, to.height);
  // The output rows each source row adds to, with its weight's place in their taps.
  std::vector<std::vector<std::pair<std::int32_t, std::size_t>>> into(static_cast<std::size_t>(sh));
  // Inverts the row taps so each source row knows its targets as it streams in; in the 5-to-2
  // example, source row 2 lists (0, 2) and (1, 0).
  for (std::int32_t y = 0; y < to.height; ++y) {
    const Tap& tap = rows[std::size_t(y)];
    for (std::size_t k = 0; k < tap.weights.size(); ++k) into[std::size_t(tap.first) + k].push_back({y, k});
  }
  const std::size_t outRow = std::size_t(to.width) * 4;
  std::vector<float> sums(outRow * std::size_t(to.height), 0.0f);
  std::vector<float> horizontal(outRow);
  // Scratch space for one band of up to Tile::kSide rows of RGBA8; only this much of the layer is
  // held in bytes at once.
  Data band(std::size_t(sw) * 4 * std::size_t(Tile::kSide));
  for (std::int32_t y0 = 0; y0 < sh; y0 += Tile::kSide) {
    // The last band is shorter when the height is not a multiple of the tile side.
    const std::int32_t count = std::min(Tile::kSide, sh - y0);
    tiles.copyRows(y0, count, band.data());
    for (std::int32_t i = 0; i < count; ++i) {
      // Horizontal pass: the row to `to.width` premultiplied pixels.
      const std::uint8_t* src = band.data() + std::size_t(i) * std::size_t(sw) * 4;
      float* out = horizontal.data();
      for (std::int32_t x = 0; x < to.width; ++x, out += 4) {
        const Tap& tap = columns[std::size_t(x)];
        float r = 0, g = 0, b = 0, a = 0;
        const std::uint8_t* p = src + std::size_t(tap.first) * 4;
        for (float w : tap.weights) {
          // Colour is weighted by alpha times tap weight, so clear pixels add no colour: opaque
          // red and a clear pixel at 0.5 each give r 32512.5 and a 127.5, which turn back into red
          // 255 at alpha 128.
          const float pa = p[3] * w;
          r += p[0] * pa;
          g += p[1] * pa;
          b += p[2] * pa;
          a += pa;
          p += 4;
        }
        out[0] = r;
        out[1] = g;
        out[2] = b;
        out[3] = a;
      }
      // Vertical pass, one weight of each output row this one falls in.
      for (const auto& [y, k] : into[std::size_t(y0 + i)]) {
        const float w = rows[std::size_t(y)].weights[k];
        float* sum = sums.data() + std::size_t(y) * outRow;
        for (std::size_t c = 0; c < outRow; ++c) sum[c] += horizontal[c] * w;
      }
    }
  }
  Data bytes(std::size_t(to.width) * std::size_t(to.height) * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const float r = sums[i], g = sums[i + 1], b = sums[i + 2], a = sums[i + 3];
    std::uint8_t* out = bytes.data() + i;
    // A pixel with no coverage has no defined colour and becomes fully clear.
    if (a <= 0) {
      out[0] = out[1] = out[2] = out[3] = 0;
      continue;
    }
    // Dividing by the summed alpha undoes the premultiplying; +0.5 rounds, and the min caps float
    // overshoot at 255.
    out[0] = std::uint8_t(std::min(255.0f, r / a + 0.5f));
    out[1] = std::uint8_t(std::min(255.0f, g / a + 0.5f));
    out[2] = std::uint8_t(std::min(255.0f, b / a + 0.5f));
    out[3] = std::uint8_t(std::min(255.0f, a + 0.5f));
  }
  return Image::create(to, std::move(bytes));
}

std::shared_ptr<const Image> imageOfTiles(const TileTable& tiles) {
  const Size size = tiles.size();
  Data bytes(std::size_t(size.width) * std::size_t(size.height) * 4);
  tiles.copyRows(0, size.height, bytes.data());
  return Image::create(size, std::move(bytes));
}

}  // namespace

void Canvas::drawInContext(Context& context, std::int32_t scaleFactor,
                           std::shared_ptr<const MeldConfiguration> meld) const {
  // A factor of 0 would divide by zero and a negative one would flip the region, so both draw
  // nothing.
  if (scaleFactor < 1) return;
  try {
    auto snapshot = canvasForDrawing();
    if (!snapshot) return;
    // The clip is in view units. Dividing by the scale gives canvas pixels, floor and ceil widen
    // the range to any partly covered pixel, and the clamps keep it on the canvas: with scale 2
    // and a clip from x 3 to 7, the region is columns 1 to 3, drawn at 2 to 8.
    const RectD clip = context.clipBoundingBox();
    const double s = scaleFactor;
    const Size size = snapshot->size_;
    constexpr double kFar = 1 << 24;
    const double fx0 = std::clamp(std::floor(clip.x / s), 0.0, double(size.width));
    const double fy0 = std::clamp(std::floor(clip.y / s), 0.0, double(size.height));
    const double fx1 = std::clamp(std::ceil((clip.x + clip.width) / s), -kFar, double(size.width));
    const double fy1 = std::clamp(std::ceil((clip.y + clip.height) / s), -kFar, double(size.height));
    // The negated form also returns on NaN bounds, which fail every comparison, and on a clip
    // lying wholly off the canvas.
    if (!(fx1 > fx0) || !(fy1 > fy0)) return;
    const Rect region{{std::int32_t(fx0), std::int32_t(fy0)}, {std::int32_t(fx1 - fx0), std::int32_t(fy1 - fy0)}};
    const std::size_t stride = std::size_t(region.size.width) * 4;
    Data pixels(stride * std::size_t(region.size.height));
    CompositeOptions options;
    // With a meld configuration, the compositor is told to apply it at the active layer's index.
    if (meld) {
      options.meld = meld.get();
      options.meldLayer = snapshot->activeIndex_;
    }
    // If compositing fails, nothing is drawn.
    if (!compositeRegion(size, snapshot->layers_, region, pixels.data(), stride, options)) return;
    auto image = Image::create(region.size, std::move(pixels));
    if (!image) return;
    // State is saved and restored around the block so the interpolation setting does not carry
    // over into later drawing; with no interpolation each canvas pixel stays a crisp s × s square.
    CGContextPerformBlockPreservingState(context, [&] {
      context.setInterpolation(Interpolation::None);
      context.drawImage(*image, RectD{region.origin.x * s, region.origin.y * s, region.size.width * s,
                                      region.size.height * s});
    });
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
  }
}

std::shared_ptr<const Image> Canvas::createImageRepWithTransparency(bool transparency) const {
  auto snapshot = canvasForDrawing();
  if (!snapshot) return nullptr;
  CompositeOptions options;
  // Without transparency, the layers are composited over white.
  options.overWhite = !transparency;
  return compositeLayers(snapshot->size_, snapshot->layers_, options);
}

std::shared_ptr<const Image> Canvas::renderLayer(const Layer& layer, std::int32_t maxSide) const {
  if (maxSide < 1) return nullptr;
  TileTablePtr tiles;
  {
    // Only the layer's tile table is taken under the shared lock, and the pixel work below runs
    // after the lock is released. The layer is matched by identity; a layer not on this canvas
    // gives null.
    std::shared_lock lock(mutex_);
    const auto it = std::find_if(layers_.begin(), layers_.end(), [&](const auto& l) { return l.get() == &layer; });
    if (it == layers_.end()) return nullptr;
    tiles = (*it)->tiles();
  }
  try {
    const Size size = tiles->size();
    const std::int32_t longSide = std::max(size.width, size.height);
    // A layer that already fits is copied at full size and never upscaled.
    if (longSide <= maxSide) return imageOfTiles(*tiles);
    // Scales so the long side becomes maxSide, keeping each side at least 1: 300 × 100 with
    // maxSide 64 gives k ≈ 0.213 and an output of 64 × 21.
    const double k = double(maxSide) / longSide;
    const Size to{std::max(1, std::int32_t(std::lround(size.width * k))),
                  std::max(1, std::int32_t(std::lround(size.height * k)))};
    return areaAverage(*tiles, to);
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

std::shared_ptr<const SelectionMask> Canvas::selectionMask() const {
  // Hands out the current mask pointer under a shared lock, and the caller keeps its own
  // reference.
  std::shared_lock lock(mutex_);
  return selection_;
}

void Canvas::replaceSelectionMask(std::shared_ptr<const SelectionMask> mask) {
  // Ignored while snapshot_ is set. A mask of another size clears the selection here, where
  // changeSelection would keep the old one. This method posts neither selection notification
  // itself.
  if (snapshot_) return;
  std::unique_lock lock(mutex_);
  if (mask && mask->size() != size_) mask = nullptr;
  selection_ = std::move(mask);
  noteChangedLocked();
}

// Full-size copy of the layer's pixels with no scaling, or null when memory runs out.
std::shared_ptr<const Image> Layer::createQuickImage() const {
  try {
    return imageOfTiles(*tiles_);
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

}  // namespace vl
