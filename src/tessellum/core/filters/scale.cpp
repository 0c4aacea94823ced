// The scale algorithms and Canvas::setCanvasSize. The algorithms are pure (any thread); the
// canvas change runs on the main thread.
#include "tessellum/core/filters/scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tessellum/core/canvas.h"
#include "tessellum/core/filters/canvas_filters.h"
#include "tessellum/core/filters/parallel_rows.h"
#include "tessellum/core/guarded.h"
#include "tessellum/core/huge_pages.h"
#include "tessellum/core/tools/tool.h"

namespace vl {

namespace {

constexpr const char* kScaleAction = "Scale Canvas";
constexpr long kErrorSizeOutOfRange = 1;
constexpr long kErrorSameSize = 2;
constexpr long kErrorNotPowerOfTwo = 3;

// Fills *error only when the caller passed one, and returns false so that a check can end with
// return fail(...).
bool fail(platform::Error* error, long code, std::string description) {
  if (error) *error = makeError(code, std::move(description));
  return false;
}

// Source index of each destination index under centre sampling.
std::vector<std::int32_t> nearestIndices(std::int32_t source, std::int32_t target) {
  std::vector<std::int32_t> indices(static_cast<std::size_t>(target));
  for (std::int32_t i = 0; i < target; ++i) {
    // Destination centre i + 0.5 is scaled by source / target, in integers widened to 64 bits
    // against overflow. Source 3 to target 5 gives 0, 0, 1, 2, 2, and because 2i + 1 < 2·target
    // every index stays below source.
    indices[std::size_t(i)] = std::int32_t((2 * std::int64_t(i) + 1) * source / (2 * std::int64_t(target)));
  }
  return indices;
}

// One Scale2x doubling on whole colours (edges repeat their border pixels).
std::shared_ptr<const Image> doubled(const Image& image) {
  const std::int32_t w = image.width(), h = image.height();
  const Size size{w * 2, h * 2};
  Data out(std::size_t(size.width) * std::size_t(size.height) * 4);
  const auto at = [&](std::int32_t x, std::int32_t y) {
    // Each pixel is read as one 32-bit word through memcpy, so neighbours are compared as whole
    // colours: any differing channel makes them unequal.
    const std::uint8_t* p = image.bytes() + std::size_t(y) * image.stride() + std::size_t(x) * 4;
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    return word;
  };
  const std::size_t outStride = std::size_t(size.width) * 4;
  for (std::int32_t y = 0; y < h; ++y) {
    // Up and down are clamped to the first and last row, and left and right below are clamped the
    // same way, so borders repeat.
    const std::int32_t up = std::max(y - 1, 0), down = std::min(y + 1, h - 1);
    std::uint8_t* row0 = out.data() + std::size_t(2 * y) * outStride;
    std::uint8_t* row1 = row0 + outStride;
    for (std::int32_t x = 0; x < w; ++x) {
      const std::uint32_t b = at(x, up), d = at(std::max(x - 1, 0), y), e = at(x, y), f = at(std::min(x + 1, w - 1), y),
                          hh = at(x, down);
      std::uint32_t e0 = e, e1 = e, e2 = e, e3 = e;
      // A corner takes a neighbour's colour only when the vertical pair and the horizontal pair
      // both differ and the corner's two adjacent sides agree. Otherwise all four outputs copy the
      // centre.
      if (b != hh && d != f) {
        e0 = d == b ? d : e;
        e1 = b == f ? f : e;
        e2 = d == hh ? d : e;
        e3 = hh == f ? f : e;
      }
      std::memcpy(row0 + std::size_t(x) * 8, &e0, 4);
      std::memcpy(row0 + std::size_t(x) * 8 + 4, &e1, 4);
      std::memcpy(row1 + std::size_t(x) * 8, &e2, 4);
      std::memcpy(row1 + std::size_t(x) * 8 + 4, &e3, 4);
    }
  }
  return Image::create(size, std::move(out));
}

// The weights of one axis: destination i takes weights[i] from source pixels start[i]....
struct AxisWeights {
  std::vector<std::int32_t> start;
  std::vector<std::vector<float>> weights;
};

AxisWeights axisWeights(std::int32_t source, std::int32_t target) {
  AxisWeights axis;
  axis.start.resize(std::size_t(target));
  axis.weights.resize(std::size_t(target));
  const double ratio = double(source) / target;
  for (std::int32_t i = 0; i < target; ++i) {
    auto& w = axis.weights[std::size_t(i)];
    if (target < source) {
      // Area: the source pixels this one covers, each by its share.
      const double x0 = i * ratio, x1 = (i + 1) * ratio;
      const auto first = std::int32_t(x0);
      axis.start[std::size_t(i)] = first;
      for (std::int32_t s = first; s < source && s < x1; ++s) {
        // Each weight is the overlap of source pixel s with [x0, x1), divided by ratio, so one
        // destination pixel's weights sum to 1. Source 5 to target 2 (ratio 2.5) gives 0.4, 0.4,
        // 0.2 starting at pixel 0, and 0.2, 0.4, 0.4 starting at pixel 2.
        w.push_back(float((std::min<double>(s + 1, x1) - std::max<double>(s, x0)) / ratio));
      }
    } else {
      // Bilinear between the two nearest pixel centres, clamped at the edges.
      const double s = std::clamp((i + 0.5) * ratio - 0.5, 0.0, double(source - 1));
      const auto first = std::int32_t(s);
      const auto t = float(s - first);
      axis.start[std::size_t(i)] = first;
      w.push_back(1 - t);
      // At the last source pixel only the weight 1 - t is kept, and t is 0 there after the clamp.
      // An equal size also takes this branch, with weights 1 and 0.
      if (first + 1 < source) w.push_back(t);
    }
  }
  return axis;
}

}  // namespace

bool ScaleAlgorithm::canScaleCanvas(const Canvas& canvas, Size size, platform::Error* error) const {
  if (!isValidCanvasSize(size)) {
    return fail(error, kErrorSizeOutOfRange,
                "The size must be between 1 and " + std::to_string(kMaxSide) + " pixels.");
  }
  if (size == canvas.size()) return fail(error, kErrorSameSize, "The new size must differ from the current size.");
  return true;
}

bool Scale2xScaleAlgorithm::canScaleCanvas(const Canvas& canvas, Size size, platform::Error* error) const {
  if (!ScaleAlgorithm::canScaleCanvas(canvas, size, error)) return false;
  const Size current = canvas.size();
  // The sides are cross-multiplied in 64 bits, so the aspect ratio is compared exactly and without
  // overflow.
  const bool sameFactor = std::int64_t(size.width) * current.height == std::int64_t(size.height) * current.width;
  const bool whole = size.width % current.width == 0;
  const std::int32_t factor = whole ? size.width / current.width : 0;
  // The factor must be a power of two of at least 2. For example, 10 × 6 to 40 × 24 passes with
  // factor 4 (4 & 3 == 0), while 30 × 18 fails with factor 3 (3 & 2 == 2). With an equal ratio,
  // the height scales by the same factor.
  if (!sameFactor || !whole || factor < 2 || (factor & (factor - 1)) != 0) {
    return fail(error, kErrorNotPowerOfTwo, "Scale2x can only scale by 2, 4, 8… times the current size.");
  }
  return true;
}

std::shared_ptr<const Image> NearestNeighborScaleAlgorithm::scaledImage(const Image& image, Size size) const {
  return detail::guarded([&]() -> std::shared_ptr<const Image> {
    if (!Image::isValidSize(size)) return nullptr;
    const auto xs = nearestIndices(image.width(), size.width);
    const auto ys = nearestIndices(image.height(), size.height);
    const std::size_t stride = std::size_t(size.width) * 4;
    // Runs of destination rows that sample one source row: the first row of a run is enlarged
    // once and the others copy it while it is still in the cache.
    std::vector<std::int32_t> runStarts;
    // A run starts wherever the sampled source row changes. Source height 3 to 5 rows gives ys 0,
    // 0, 1, 2, 2 and run starts 0, 2, 3, and 5 is appended to close the last run.
    for (std::int32_t y = 0; y < size.height; ++y)
      if (y == 0 || ys[std::size_t(y)] != ys[std::size_t(y - 1)]) runStarts.push_back(y);
    runStarts.push_back(size.height);
    const auto runs = std::int32_t(runStarts.size() - 1);
    // Across a row, runs of equal width (the whole enlargements) repeat each source pixel a fixed
    // count of times.
    const bool wholeFactor = size.width % image.width() == 0;
    // For a whole factor k, xs[i] equals i / k, so repeating each source pixel k times writes the
    // same row as sampling through xs.
    const std::int32_t factor = size.width / image.width();
    Data out = detail::largeBuffer(stride * std::size_t(size.height));
    // Bands of runs on the global queue: large enlargements are bound by writing memory.
    const std::int32_t rowsPerRun = std::max<std::int32_t>(1, size.height / std::max(runs, 1));
    // Bands are counted in runs, not rows. Dividing the rows per band by the average run length
    // keeps each band near the intended pixel count. A run is never split, so every band writes
    // only its own rows.
    const std::int32_t runsPerBand = std::max<std::int32_t>(1, detail::rowsPerBandFor(size.width) / rowsPerRun);
    const bool complete = detail::parallelRows(runs, runsPerBand, [&](std::int32_t r0, std::int32_t r1) {
      for (std::int32_t r = r0; r < r1; ++r) {
        const std::int32_t y0 = runStarts[std::size_t(r)], y1 = runStarts[std::size_t(r + 1)];
        std::uint8_t* first = out.data() + std::size_t(y0) * stride;
        const std::uint8_t* s = image.bytes() + std::size_t(ys[std::size_t(y0)]) * image.stride();
        if (wholeFactor) {
          auto* d = first;
          for (std::int32_t x = 0; x < image.width(); ++x) {
            std::uint32_t word;
            std::memcpy(&word, s + std::size_t(x) * 4, 4);
            for (std::int32_t k = 0; k < factor; ++k, d += 4) std::memcpy(d, &word, 4);
          }
        } else {
          for (std::int32_t x = 0; x < size.width; ++x) {
            std::memcpy(first + std::size_t(x) * 4, s + std::size_t(xs[std::size_t(x)]) * 4, 4);
          }
        }
        for (std::int32_t y = y0 + 1; y < y1; ++y) std::memcpy(out.data() + std::size_t(y) * stride, first, stride);
      }
    });
    // parallelRows returns false when a band threw and left rows unwritten, so no image is made.
    if (!complete) return nullptr;
    return Image::create(size, std::move(out));
  });
}

std::shared_ptr<const Image> Scale2xScaleAlgorithm::scaledImage(const Image& image, Size size) const {
  return detail::guarded([&]() -> std::shared_ptr<const Image> {
    std::shared_ptr<const Image> current;
    const Image* step = &image;
    // The image is doubled while both sides are below the target: 10 × 6 to 40 × 24 passes through
    // 20 × 12 and stops at 40 × 24.
    while (step->width() < size.width && step->height() < size.height) {
      // doubled reads *step before current is reassigned, so the previous step's image is still
      // held while it is read.
      current = doubled(*step);
      if (!current) return nullptr;
      step = current.get();
    }
    // Only exact powers of two reach the size.
    return step->size() == size && current ? current : nullptr;
  });
}

std::shared_ptr<const Image> SmoothScaleAlgorithm::scaledImage(const Image& image, Size size) const {
  return detail::guarded([&]() -> std::shared_ptr<const Image> {
    if (!Image::isValidSize(size)) return nullptr;
    const std::int32_t sw = image.width(), sh = image.height();
    const AxisWeights across = axisWeights(sw, size.width), down = axisWeights(sh, size.height);
    // The horizontal pass, premultiplied (colour × alpha, and alpha) so that transparent pixels
    // add no colour; read straight from the image's bytes.
    std::vector<float> wide(std::size_t(size.width) * std::size_t(sh) * 4, 0.0f);
    for (std::int32_t y = 0; y < sh; ++y) {
      const std::uint8_t* row = image.bytes() + std::size_t(y) * image.stride();
      for (std::int32_t x = 0; x < size.width; ++x) {
        float* d = wide.data() + (std::size_t(y) * std::size_t(size.width) + std::size_t(x)) * 4;
        const auto& w = across.weights[std::size_t(x)];
        for (std::size_t k = 0; k < w.size(); ++k) {
          const std::uint8_t* p = row + (std::size_t(across.start[std::size_t(x)]) + k) * 4;
          // The weights index pixels from start onward and stay inside the row. The area loop
          // stops at source, and the bilinear second weight exists only when first + 1 < source.
          const float a = w[k] * p[3];
          d[0] += a * p[0];
          d[1] += a * p[1];
          d[2] += a * p[2];
          d[3] += a;
        }
      }
    }
    Data out(std::size_t(size.width) * std::size_t(size.height) * 4);
    for (std::int32_t y = 0; y < size.height; ++y) {
      const auto& w = down.weights[std::size_t(y)];
      for (std::int32_t x = 0; x < size.width; ++x) {
        float sum[4] = {0, 0, 0, 0};
        for (std::size_t k = 0; k < w.size(); ++k) {
          const float* s = wide.data() + ((std::size_t(down.start[std::size_t(y)]) + k) * std::size_t(size.width) + std::size_t(x)) * 4;
          for (int c = 0; c < 4; ++c) sum[c] += w[k] * s[c];
        }
        std::uint8_t* d = out.data() + (std::size_t(y) * std::size_t(size.width) + std::size_t(x)) * 4;
        // Colour is divided back by the total alpha; when that is 0, the colour bytes are left as
        // the buffer holds them. For example, weights of 0.5 on red 200 at alpha 255 and on a
        // pixel at alpha 0 give red 25500 / 127.5 = 200 and alpha 128.
        if (sum[3] > 0) {
          for (int c = 0; c < 3; ++c) d[c] = std::uint8_t(std::clamp(std::lround(sum[c] / sum[3]), 0L, 255L));
        }
        d[3] = std::uint8_t(std::clamp(std::lround(sum[3]), 0L, 255L));
      }
    }
    return Image::create(size, std::move(out));
  });
}

void Canvas::setCanvasSize(Size size, const ScaleAlgorithm& algorithm) {
  // Pending tool state and live filtering end before the size check, so they end even when the
  // size is refused.
  endPendingToolState(*this);
  discardLiveFiltering();
  if (!algorithm.canScaleCanvas(*this, size, nullptr)) return;
  detail::guarded([&] {
    CanvasFilters::Contents contents{size, {}, nullptr};
    for (const auto& layer : layers_) {
      auto image = layer->createQuickImage();
      auto scaled = image ? algorithm.scaledImage(*image, size) : nullptr;
      auto tiles = scaled ? TileTable::fromImage(*scaled) : nullptr;
      // A layer that yields no image, no scaled image or no tiles abandons the whole change,
      // because the canvas is altered only by replaceContents at the end.
      if (!tiles) return;
      contents.layers.emplace_back(layer, std::move(tiles));
    }
    if (selection_) {
      // The mask always samples its nearest pixel: a selection stays crisp.
      const auto xs = nearestIndices(size_.width, size.width);
      const auto ys = nearestIndices(size_.height, size.height);
      std::vector<std::uint8_t> values(std::size_t(size.width) * std::size_t(size.height));
      for (std::int32_t y = 0; y < size.height; ++y) {
        for (std::int32_t x = 0; x < size.width; ++x) {
          values[std::size_t(y) * std::size_t(size.width) + std::size_t(x)] =
              selection_->value(xs[std::size_t(x)], ys[std::size_t(y)]);
        }
      }
      contents.selection = SelectionMask::fromValues(size, values);
      // A mask that cannot be built also abandons the change, layers included.
      if (!contents.selection) return;
    }
    CanvasFilters::replaceContents(*this, std::move(contents), kScaleAction);
  });
}

}  // namespace vl
