#pragma once
// A drawing context over an RGBA8 straight-alpha buffer, and the closed polygon paths it fills.
// A context belongs to the thread that made it.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tessellum/core/image.h"
#include "tessellum/core/values.h"

namespace vl {

struct PointD {
  double x = 0, y = 0;
  bool operator==(const PointD&) const = default;
};

struct RectD {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const RectD&) const = default;
};

// Closed polygons filled by the nonzero rule.
class Path {
 public:
  // One pixel row run [x0, x1) at row y.
  struct Span {
    std::int32_t y = 0, x0 = 0, x1 = 0;
  };

  static Path withRect(RectD rect);
  // A pixel-exact region made of row runs.
  static Path fromSpans(const std::vector<Span>& spans);

  void moveTo(double x, double y);
  void lineTo(double x, double y);
  // Ends the current polygon (polygons are always closed; this only starts a new one).
  void closeSubpath();
  void addRect(RectD rect);
  void addPolygon(std::vector<PointD> points);

  bool isEmpty() const;
  const std::vector<std::vector<PointD>>& polygons() const { return polygons_; }

 private:
  std::vector<std::vector<PointD>> polygons_;
  bool open_ = false;
};

enum class Interpolation { None, Default };
enum class BlendMode { Normal, Copy };

class Context {
 public:
  // A context with its own transparent buffer; null when the size is not a valid image size.
  static std::unique_ptr<Context> create(Size size);
  // A context over the caller's buffer, which outlives it. Device pixel (0, 0) shows the user
  // point `origin` (a tile's place on the canvas).
  Context(std::uint8_t* pixels, Size size, std::size_t stride, Point origin = {});
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  Size size() const { return size_; }
  std::uint8_t* pixels() { return pixels_; }
  std::size_t stride() const { return stride_; }

  void saveGState();
  void restoreGState();
  void translate(double dx, double dy);
  // Negative factors flip.
  void scale(double sx, double sy);
  void clipToRect(RectD rect);
  // The clip in user space (the device clip through the inverse transform).
  RectD clipBoundingBox() const;
  void setAlpha(double alpha);
  void setInterpolation(Interpolation interpolation);
  void setBlendMode(BlendMode mode);
  void setFillColor(Color color);
  void setStrokeColor(Color color);
  void setLineWidth(double width);

  void fillRect(RectD rect);
  // Makes the rectangle transparent whatever the blend mode.
  void clearRect(RectD rect);
  void fillPath(const Path& path);
  // Strokes every edge of every polygon with the line width, square ends.
  void strokePath(const Path& path);
  // Draws the whole image into `dest` (scaled, never tiled).
  void drawImage(const Image& image, RectD dest);
  // Fills `area` with `tile` repeated from the user-space origin, nearest neighbour.
  void fillPattern(const Image& tile, RectD area);

  // A copy of the pixels as an image (null when the buffer is not a valid image).
  std::shared_ptr<const Image> makeImage() const;
  // Hands the owned buffer over without copying; the context is empty afterwards.
  std::shared_ptr<const Image> takeImage();

 private:
  struct Transform {
    double sx = 1, sy = 1, tx = 0, ty = 0;
  };
  struct State {
    Transform ctm;
    std::int32_t clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;  // device pixels, exclusive end
    double alpha = 1;
    Interpolation interpolation = Interpolation::Default;
    BlendMode blend = BlendMode::Normal;
    Color fill{0, 0, 0, 255};
    Color stroke{0, 0, 0, 255};
    double lineWidth = 1;
  };

  // Device pixels [x0, x1) x [y0, y1).
  struct PixelBox {
    std::int64_t x0, x1, y0, y1;
  };
  // The device pixels inside the clip whose centres the device-space box from (ax, ay) to
  // (bx, by) covers, as filling it would find them.
  PixelBox clippedPixels(double ax, double bx, double ay, double by) const;
  // The same for a user-space rectangle, through the transform.
  PixelBox clippedPixels(RectD rect) const;
  void fillPolygons(const std::vector<std::vector<PointD>>& polygons, Color color);
  void writePixel(std::uint8_t* d, Color c);
  std::uint8_t* row(std::int32_t y) { return pixels_ + std::size_t(y) * stride_; }

  Data owned_;
  std::uint8_t* pixels_ = nullptr;
  Size size_;
  std::size_t stride_ = 0;
  State state_;
  std::vector<State> stack_;
};

// Runs `handler` on a transparent bitmap context of `size` and returns the picture. Null when a
// side is < 1 or > kMaxSide. Main thread, document queue or thumbnail queue.
std::shared_ptr<const Image> CGImageCreateWithDrawingHandler(Size size, const std::function<void(Context&)>& handler);

}  // namespace vl
