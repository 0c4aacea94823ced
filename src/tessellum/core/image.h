#pragma once
// An immutable RGBA8 bitmap with straight alpha: the core's picture at every boundary.
// Safe to share between threads once made.
#include <cstdint>
#include <memory>

#include "tessellum/core/values.h"

namespace vl {

class Image {
 public:
  // The largest side and pixel count an image may have (the core's largest picture is a full
  // canvas or a sprite sheet of kMaxSide × kMaxSide pixels).
  static constexpr std::int32_t kMaxImageSide = 32767;
  static constexpr std::int64_t kMaxImagePixels = std::int64_t{kMaxSide} * kMaxSide;

  // Null when a side is < 1 or > kMaxImageSide, the pixel count is above kMaxImagePixels, or
  // `bytes` is not exactly width × height × 4 long. Rows are packed (stride = width × 4).
  static std::shared_ptr<const Image> create(Size size, Data bytes);
  static bool isValidSize(Size size);

  std::int32_t width() const { return size_.width; }
  std::int32_t height() const { return size_.height; }
  Size size() const { return size_; }
  std::size_t stride() const { return std::size_t(size_.width) * 4; }
  // The caller keeps x and y inside the image.
  Color pixel(std::int32_t x, std::int32_t y) const {
    const std::uint8_t* p = bytes_.data() + std::size_t(y) * stride() + std::size_t(x) * 4;
    return Color{p[0], p[1], p[2], p[3]};
  }
  const std::uint8_t* bytes() const { return bytes_.data(); }
  const Data& data() const { return bytes_; }

  Image(Size size, Data bytes) : size_(size), bytes_(std::move(bytes)) {}  // use create()

 private:
  Size size_;
  Data bytes_;
};

Size CGImageGetVeltoSize(const Image& image);

// `image` scaled down to `target` by area average (premultiplied, so transparent pixels do not
// darken their neighbours). Null when the target is not a valid image size. Any thread.
std::shared_ptr<const Image> scaledByAreaAverage(const Image& image, Size target);

}  // namespace vl
