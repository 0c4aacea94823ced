#pragma once
// The scale dialog's three algorithms: nearest neighbour (the default), Scale2x and smooth
// scaling. Each checks a new canvas size and resamples an image; Canvas::setCanvasSize applies
// one to every layer. Pure: the algorithms hold no state, so any thread may use them.
#include <memory>

#include "platform/error.h"
#include "tessellum/core/image.h"

namespace vl {

class Canvas;

class ScaleAlgorithm {
 public:
  virtual ~ScaleAlgorithm() = default;

  // False, with the error's description, when the canvas cannot take the size: each side
  // 1...kMaxSide, and a size other than the current one (Scale2x adds its own rule).
  virtual bool canScaleCanvas(const Canvas& canvas, Size size, platform::Error* error) const;
  // The image resampled to `size` (straight RGBA); null on failure or when the algorithm
  // cannot make that size from this image.
  virtual std::shared_ptr<const Image> scaledImage(const Image& image, Size size) const = 0;
};

// Centre sampling in integers: source = ⌊(2·dst + 1)·srcW / (2·dstW)⌋ on each axis.
class NearestNeighborScaleAlgorithm final : public ScaleAlgorithm {
 public:
  std::shared_ptr<const Image> scaledImage(const Image& image, Size size) const override;
};

// The edge-aware pixel-art doubling on whole RGBA colours, k times for a factor of 2^k.
class Scale2xScaleAlgorithm final : public ScaleAlgorithm {
 public:
  bool canScaleCanvas(const Canvas& canvas, Size size, platform::Error* error) const override;
  std::shared_ptr<const Image> scaledImage(const Image& image, Size size) const override;
};

// Per axis: premultiplied area averaging when shrinking, bilinear when enlarging.
class SmoothScaleAlgorithm final : public ScaleAlgorithm {
 public:
  std::shared_ptr<const Image> scaledImage(const Image& image, Size size) const override;
};

}  // namespace vl
