/*
 * Rasterizes paths and images in software into an RGBA8 buffer. Path gathers polygons from
 * rectangles, pixel runs or moveTo/lineTo. Context keeps a buffer pointer, a size, a stride, a
 * current State (per-axis scale and translation, integer device clip, alpha, blend mode, colours,
 * line width) and a stack that saveGState and restoreGState push and pop. Fills and strokes become
 * polygons, which fillPolygons maps to device space and scan-converts at pixel centres by the
 * nonzero rule. drawImage and fillPattern sample a source per device pixel, and makeImage copies
 * the buffer while takeImage hands an owned one over.
 */
#include "tessellum/core/context.h"

#include <algorithm>
#include <cmath>

#include "tessellum/core/pixel_ops.h"

namespace vl {

// ---- Path ----

Path Path::withRect(RectD rect) {
  Path p;
  p.addRect(rect);
  return p;
}

Path Path::fromSpans(const std::vector<Span>& spans) {
  Path p;
  for (const Span& s : spans) {
    if (s.x1 <= s.x0) continue;
    // Each run becomes a one-unit-high rectangle. {y 2, x0 3, x1 7} gives (3, 2, 4, 1), whose
    // centres at x 3.5…6.5, y 2.5 are exactly pixels 3…6 of row 2 under an identity transform.
    p.addRect(RectD{double(s.x0), double(s.y), double(s.x1) - s.x0, 1.0});
  }
  return p;
}

void Path::moveTo(double x, double y) {
  // moveTo always starts a new polygon. A moveTo with no following lineTo leaves a one-point
  // polygon, which fills and strokes skip.
  polygons_.push_back({PointD{x, y}});
  open_ = true;
}

void Path::lineTo(double x, double y) {
  // With no open polygon (a fresh path, or after closeSubpath, addRect or addPolygon), the point
  // starts a new polygon instead of extending the previous one.
  if (!open_) moveTo(x, y);
  else polygons_.back().push_back(PointD{x, y});
}

void Path::closeSubpath() { open_ = false; }

void Path::addRect(RectD r) {
  // Every rectangle winds the same way, so unions of rectangles never cancel.
  addPolygon({{r.x, r.y}, {r.x + r.width, r.y}, {r.x + r.width, r.y + r.height}, {r.x, r.y + r.height}});
}

void Path::addPolygon(std::vector<PointD> points) {
  polygons_.push_back(std::move(points));
  open_ = false;
}

bool Path::isEmpty() const {
  return std::none_of(polygons_.begin(), polygons_.end(), [](const auto& p) { return p.size() >= 2; });
}

// ---- Context ----

std::unique_ptr<Context> Context::create(Size size) {
  // The size is checked before the width · height · 4 product is formed.
  if (!Image::isValidSize(size)) return nullptr;
  try {
    Data buffer(std::size_t(size.width) * std::size_t(size.height) * 4, 0);
    auto context = std::make_unique<Context>(buffer.data(), size, std::size_t(size.width) * 4);
    context->owned_ = std::move(buffer);  // moving a vector keeps its storage
    return context;
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

Context::Context(std::uint8_t* pixels, Size size, std::size_t stride, Point origin)
    : pixels_(pixels), size_(size), stride_(stride) {
  // User points map to device as device = user − origin; with origin (64, 0), user x 64 lands on
  // device column 0.
  state_.ctm.tx = -double(origin.x);
  state_.ctm.ty = -double(origin.y);
  // The clip starts as the whole buffer; max keeps a negative size from giving an inverted clip.
  state_.clipX1 = std::max(0, size.width);
  state_.clipY1 = std::max(0, size.height);
}

void Context::saveGState() { stack_.push_back(state_); }

void Context::restoreGState() {
  if (stack_.empty()) return;
  state_ = stack_.back();
  stack_.pop_back();
}

void Context::translate(double dx, double dy) {
  state_.ctm.tx += state_.ctm.sx * dx;
  state_.ctm.ty += state_.ctm.sy * dy;
}

void Context::scale(double sx, double sy) {
  // Only per-axis scale and translation exist, with no rotation or shear, so rectangles stay
  // axis-aligned in device space; clipping and clippedPixels rely on this.
  state_.ctm.sx *= sx;
  state_.ctm.sy *= sy;
}

namespace {

// The device pixels whose centres lie in [a, b) (in either order), as [first, end).
std::pair<std::int64_t, std::int64_t> coveredPixels(double a, double b) {
  if (a > b) std::swap(a, b);
  if (!std::isfinite(a) || !std::isfinite(b)) return {0, 0};
  // Pixel i has its centre at i + 0.5, so the first centre at or after a is ceil(a − 0.5). a 0.4,
  // b 2.6 gives [0, 3); a 0.5, b 2.5 gives [0, 2), the start centre included and the end one not.
  // The clamp keeps the int64 cast defined.
  const double lo = std::clamp(std::ceil(a - 0.5), -1e9, 1e9);
  const double hi = std::clamp(std::ceil(b - 0.5), -1e9, 1e9);
  return {std::int64_t(lo), std::int64_t(hi)};
}

}  // namespace

Context::PixelBox Context::clippedPixels(double ax, double bx, double ay, double by) const {
  const auto [x0, x1] = coveredPixels(ax, bx);
  const auto [y0, y1] = coveredPixels(ay, by);
  // The box comes out inverted when it lies outside the clip, so callers test x0 >= x1 before
  // looping.
  return {std::max<std::int64_t>(x0, state_.clipX0), std::min<std::int64_t>(x1, state_.clipX1),
          std::max<std::int64_t>(y0, state_.clipY0), std::min<std::int64_t>(y1, state_.clipY1)};
}

Context::PixelBox Context::clippedPixels(RectD rect) const {
  const Transform& m = state_.ctm;
  return clippedPixels(m.sx * rect.x + m.tx, m.sx * (rect.x + rect.width) + m.tx, m.sy * rect.y + m.ty,
                       m.sy * (rect.y + rect.height) + m.ty);
}

void Context::clipToRect(RectD rect) {
  const Transform& m = state_.ctm;
  auto [x0, x1] = coveredPixels(m.sx * rect.x + m.tx, m.sx * (rect.x + rect.width) + m.tx);
  auto [y0, y1] = coveredPixels(m.sy * rect.y + m.ty, m.sy * (rect.y + rect.height) + m.ty);
  state_.clipX0 = std::int32_t(std::max<std::int64_t>(state_.clipX0, x0));
  state_.clipY0 = std::int32_t(std::max<std::int64_t>(state_.clipY0, y0));
  // The end is raised to at least the new start, so a clip that misses becomes zero-width instead
  // of inverted: a clip of 0…100 and a rect at 150…200 gives 150…150. This relies on clipX0 being
  // updated first.
  state_.clipX1 = std::int32_t(std::max<std::int64_t>(state_.clipX0, std::min<std::int64_t>(state_.clipX1, x1)));
  state_.clipY1 = std::int32_t(std::max<std::int64_t>(state_.clipY0, std::min<std::int64_t>(state_.clipY1, y1)));
}

RectD Context::clipBoundingBox() const {
  const Transform& m = state_.ctm;
  if (m.sx == 0 || m.sy == 0) return RectD{};
  // Each clip edge goes back through user = (device − t) / s. min and fabs undo the swap that a
  // negative scale causes.
  const double ax = (state_.clipX0 - m.tx) / m.sx, bx = (state_.clipX1 - m.tx) / m.sx;
  const double ay = (state_.clipY0 - m.ty) / m.sy, by = (state_.clipY1 - m.ty) / m.sy;
  return RectD{std::min(ax, bx), std::min(ay, by), std::fabs(bx - ax), std::fabs(by - ay)};
}

void Context::setAlpha(double alpha) { state_.alpha = std::isnan(alpha) ? 1.0 : std::clamp(alpha, 0.0, 1.0); }
void Context::setInterpolation(Interpolation interpolation) { state_.interpolation = interpolation; }
void Context::setBlendMode(BlendMode mode) { state_.blend = mode; }
void Context::setFillColor(Color color) { state_.fill = color; }
void Context::setStrokeColor(Color color) { state_.stroke = color; }
void Context::setLineWidth(double width) { state_.lineWidth = std::isfinite(width) ? std::max(0.0, width) : 1.0; }

void Context::writePixel(std::uint8_t* d, Color c) {
  // Only the source alpha is scaled, because channels are straight: alpha 200 at context alpha 0.5
  // writes 100.
  const std::uint32_t a = state_.alpha >= 1.0 ? c.a : std::uint32_t(std::lround(c.a * state_.alpha));
  if (state_.blend == BlendMode::Copy) {
    d[0] = c.r;
    d[1] = c.g;
    d[2] = c.b;
    d[3] = std::uint8_t(a);
  } else {
    pixel::blendOver(d, c.r, c.g, c.b, a);
  }
}

void Context::fillRect(RectD rect) { fillPolygons(Path::withRect(rect).polygons(), state_.fill); }

void Context::clearRect(RectD rect) {
  // The pixels filling the rectangle would find, set straight to transparent.
  const auto [x0, x1, y0, y1] = clippedPixels(rect);
  if (x0 >= x1) return;
  for (std::int64_t y = y0; y < y1; ++y) std::fill_n(row(std::int32_t(y)) + x0 * 4, std::size_t(x1 - x0) * 4, std::uint8_t{0});
}

void Context::fillPath(const Path& path) { fillPolygons(path.polygons(), state_.fill); }

void Context::strokePath(const Path& path) {
  const double half = state_.lineWidth / 2;
  // A zero width draws nothing; setLineWidth turns negative widths into 0.
  if (half <= 0) return;
  std::vector<std::vector<PointD>> quads;
  for (const auto& poly : path.polygons()) {
    const std::size_t n = poly.size();
    if (n < 2) continue;
    for (std::size_t i = 0; i < n; ++i) {
      const PointD a = poly[i], b = poly[(i + 1) % n];
      // Without this, a two-point polygon would also produce the edge b→a and stroke the segment
      // twice.
      if (n == 2 && i == 1) break;  // a two-point polygon is one edge
      double dx = b.x - a.x, dy = b.y - a.y;
      const double len = std::hypot(dx, dy);
      // A zero-length edge takes direction (1, 0), so a lone point still stamps a lineWidth
      // square.
      if (len == 0) {
        dx = 1;
        dy = 0;
      } else {
        dx /= len;
        dy /= len;
      }
      // Square ends: the edge is extended by half the width at both ends, which also fills
      // the corners where edges meet.
      const double ex = dx * half, ey = dy * half, nx = -dy * half, ny = dx * half;
      // For edge (0,0)→(10,0) at width 2: e = (1,0), n = (0,1), and the quad is (−1,1), (11,1),
      // (11,−1), (−1,−1), a 12 × 2 box.
      std::vector<PointD> q{{a.x - ex + nx, a.y - ey + ny}, {b.x + ex + nx, b.y + ey + ny},
                            {b.x + ex - nx, b.y + ey - ny}, {a.x - ex - nx, a.y - ey - ny}};
      // One winding direction for all quads, so overlaps add up instead of cancelling.
      double area = 0;
      // Shoelace sum, giving twice the signed area; a quad with a negative sum is reversed.
      for (std::size_t k = 0; k < 4; ++k) area += q[k].x * q[(k + 1) % 4].y - q[(k + 1) % 4].x * q[k].y;
      if (area < 0) std::reverse(q.begin(), q.end());
      quads.push_back(std::move(q));
    }
  }
  // All quads go through one fill, so where they overlap at corners each pixel is written once
  // instead of being blended twice.
  fillPolygons(quads, state_.stroke);
}

void Context::fillPolygons(const std::vector<std::vector<PointD>>& polygons, Color color) {
  // Edges are stored top to bottom (y0 < y1); dir keeps the original direction, +1 downward and −1
  // upward, for the winding count.
  struct Edge {
    double x0, y0, x1, y1;
    int dir;
  };
  const Transform& m = state_.ctm;
  std::vector<Edge> edges;
  double minY = 1e300, maxY = -1e300;
  for (const auto& poly : polygons) {
    const std::size_t n = poly.size();
    if (n < 3) continue;
    for (std::size_t i = 0; i < n; ++i) {
      const PointD a = poly[i], b = poly[(i + 1) % n];
      const double ax = m.sx * a.x + m.tx, ay = m.sy * a.y + m.ty;
      const double bx = m.sx * b.x + m.tx, by = m.sy * b.y + m.ty;
      if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) return;
      if (ay == by) continue;
      if (ay < by) edges.push_back({ax, ay, bx, by, 1});
      else edges.push_back({bx, by, ax, ay, -1});
      minY = std::min({minY, ay, by});
      maxY = std::max({maxY, ay, by});
    }
  }
  if (edges.empty()) return;
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });
  auto [rowFirst, rowEnd] = coveredPixels(minY, maxY);
  rowFirst = std::max<std::int64_t>(rowFirst, state_.clipY0);
  rowEnd = std::min<std::int64_t>(rowEnd, state_.clipY1);
  std::vector<const Edge*> active;
  std::vector<std::pair<double, int>> crossings;
  std::size_t next = 0;
  for (std::int64_t y = rowFirst; y < rowEnd; ++y) {
    const double yc = double(y) + 0.5;
    while (next < edges.size() && edges[next].y0 <= yc) active.push_back(&edges[next++]);
    // An edge is active for row centres yc with y0 <= yc < y1. The half-open end means a vertex
    // shared by an ending edge and a starting edge is counted once.
    active.erase(std::remove_if(active.begin(), active.end(), [yc](const Edge* e) { return e->y1 <= yc; }),
                 active.end());
    crossings.clear();
    for (const Edge* e : active) {
      if (e->y0 > yc) continue;
      const double t = (yc - e->y0) / (e->y1 - e->y0);
      crossings.emplace_back(e->x0 + t * (e->x1 - e->x0), e->dir);
    }
    std::sort(crossings.begin(), crossings.end());
    int winding = 0;
    std::uint8_t* r = row(std::int32_t(y));
    for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
      // Nonzero rule: the running sum of dir decides whether each span is inside. Rects [0,10) and
      // [5,15) give crossings 0 (−1), 5 (−1), 10 (+1), 15 (+1) and winding −1, −2, −1, so pixels
      // 0…14 are each written once.
      winding += crossings[i].second;
      if (winding == 0) continue;
      auto [x0, x1] = coveredPixels(crossings[i].first, crossings[i + 1].first);
      x0 = std::max<std::int64_t>(x0, state_.clipX0);
      x1 = std::min<std::int64_t>(x1, state_.clipX1);
      for (std::int64_t x = x0; x < x1; ++x) writePixel(r + x * 4, color);
    }
  }
}

void Context::drawImage(const Image& image, RectD dest) {
  const Transform& m = state_.ctm;
  // These are the corners of dest in device space. Under a negative scale X1 < X0, and the
  // negative W or H then flips the sampling below.
  const double X0 = m.sx * dest.x + m.tx, X1 = m.sx * (dest.x + dest.width) + m.tx;
  const double Y0 = m.sy * dest.y + m.ty, Y1 = m.sy * (dest.y + dest.height) + m.ty;
  const double W = X1 - X0, H = Y1 - Y0;
  if (W == 0 || H == 0 || !std::isfinite(W) || !std::isfinite(H)) return;
  const auto [x0, x1, y0, y1] = clippedPixels(X0, X1, Y0, Y1);
  if (x0 >= x1 || y0 >= y1) return;
  const std::int32_t iw = image.width(), ih = image.height();
  // One device pixel per image pixel on whole pixels (a canvas tile at its own scale): the rows
  // as they are, without per-pixel coordinates; the same pixels as below.
  if (state_.interpolation == Interpolation::None && state_.alpha >= 1.0 && W == iw && H == ih &&
      X0 == std::floor(X0) && Y0 == std::floor(Y0)) {
    // With W == iw the destination is unflipped at one pixel per source pixel, so device (x, y)
    // reads source (x − dx, y − dy), which is always inside the image because the clipped box lies
    // within X0…X0 + iw. At full alpha, blendOver of the raw pixel matches writePixel.
    const std::int64_t dx = std::int64_t(X0), dy = std::int64_t(Y0);
    for (std::int64_t y = y0; y < y1; ++y) {
      const std::uint8_t* src = image.bytes() + std::size_t(y - dy) * image.stride() + std::size_t(x0 - dx) * 4;
      std::uint8_t* dst = row(std::int32_t(y)) + x0 * 4;
      if (state_.blend == BlendMode::Copy) {
        std::copy_n(src, std::size_t(x1 - x0) * 4, dst);
        continue;
      }
      for (std::int64_t x = x0; x < x1; ++x, src += 4, dst += 4) pixel::blendOver(dst, src[0], src[1], src[2], src[3]);
    }
    return;
  }
  // Source coordinates of each device column and row centre.
  std::vector<double> us(std::size_t(x1 - x0));
  for (std::int64_t x = x0; x < x1; ++x) us[std::size_t(x - x0)] = (double(x) + 0.5 - X0) / W * iw;
  const bool nearest = state_.interpolation == Interpolation::None;
  if (nearest) {
    std::vector<std::int32_t> columns(us.size());
    // Nearest sampling takes the floor of the source position, clamped for edge rounding. A 4-wide
    // image drawn over 8 device pixels from 0 maps column 3 (centre 3.5, u 1.75) to source column
    // 1.
    for (std::size_t i = 0; i < us.size(); ++i) columns[i] = std::clamp(std::int32_t(std::floor(us[i])), 0, iw - 1);
    for (std::int64_t y = y0; y < y1; ++y) {
      const double v = (double(y) + 0.5 - Y0) / H * ih;
      const std::int32_t sy = std::clamp(std::int32_t(std::floor(v)), 0, ih - 1);
      const std::uint8_t* src = image.bytes() + std::size_t(sy) * image.stride();
      std::uint8_t* dst = row(std::int32_t(y)) + x0 * 4;
      if (state_.blend == BlendMode::Copy && state_.alpha >= 1.0) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
          std::copy_n(src + std::size_t(columns[i]) * 4, 4, dst + i * 4);
        }
      } else {
        for (std::size_t i = 0; i < columns.size(); ++i) {
          const std::uint8_t* s = src + std::size_t(columns[i]) * 4;
          writePixel(dst + i * 4, Color{s[0], s[1], s[2], s[3]});
        }
      }
    }
    return;
  }
  // Bilinear on premultiplied values, edges clamped.
  for (std::int64_t y = y0; y < y1; ++y) {
    // The −0.5 measures from source pixel centres. For a 2-wide image doubled, device x 1 (centre
    // 1.5) gives us 0.75 and u 0.25, so columns 0 and 1 are weighted 0.75 and 0.25.
    const double v = (double(y) + 0.5 - Y0) / H * ih - 0.5;
    const double fy = std::floor(v);
    const double ty = v - fy;
    const std::int32_t ya = std::clamp(std::int32_t(fy), 0, ih - 1), yb = std::clamp(std::int32_t(fy) + 1, 0, ih - 1);
    std::uint8_t* dst = row(std::int32_t(y));
    for (std::int64_t x = x0; x < x1; ++x) {
      const double u = us[std::size_t(x - x0)] - 0.5;
      const double fx = std::floor(u);
      const double tx = u - fx;
      const std::int32_t xa = std::clamp(std::int32_t(fx), 0, iw - 1), xb = std::clamp(std::int32_t(fx) + 1, 0, iw - 1);
      double acc[4] = {0, 0, 0, 0};
      const auto add = [&](std::int32_t sx, std::int32_t sy, double w) {
        const Color c = image.pixel(sx, sy);
        // Colours are weighted by alpha so transparent neighbours add no colour. Dividing by the
        // summed alpha below returns to straight alpha, and that sum is the output alpha.
        const double a = c.a * w;
        acc[0] += c.r * a;
        acc[1] += c.g * a;
        acc[2] += c.b * a;
        acc[3] += a;
      };
      add(xa, ya, (1 - tx) * (1 - ty));
      add(xb, ya, tx * (1 - ty));
      add(xa, yb, (1 - tx) * ty);
      add(xb, yb, tx * ty);
      Color out{};
      if (acc[3] > 0) {
        out = Color{std::uint8_t(std::lround(std::clamp(acc[0] / acc[3], 0.0, 255.0))),
                    std::uint8_t(std::lround(std::clamp(acc[1] / acc[3], 0.0, 255.0))),
                    std::uint8_t(std::lround(std::clamp(acc[2] / acc[3], 0.0, 255.0))),
                    std::uint8_t(std::lround(std::clamp(acc[3], 0.0, 255.0)))};
      }
      writePixel(dst + x * 4, out);
    }
  }
}

void Context::fillPattern(const Image& tile, RectD area) {
  const Transform& m = state_.ctm;
  if (m.sx == 0 || m.sy == 0) return;
  const auto [x0, x1, y0, y1] = clippedPixels(area);
  // Takes the floor, then the modulo into [0, n): v −0.5 with n 8 gives floor −1, fmod −1, then 7.
  // A non-finite position gives 0.
  const auto wrap = [](double v, std::int32_t n) {
    if (!std::isfinite(v)) return std::int32_t{0};
    const double f = std::floor(v);
    std::int64_t i = std::int64_t(std::fmod(f, double(n)));
    return std::int32_t(i < 0 ? i + n : i);
  };
  for (std::int64_t y = y0; y < y1; ++y) {
    const std::int32_t ty = wrap((double(y) + 0.5 - m.ty) / m.sy, tile.height());
    std::uint8_t* dst = row(std::int32_t(y));
    for (std::int64_t x = x0; x < x1; ++x) {
      const std::int32_t tx = wrap((double(x) + 0.5 - m.tx) / m.sx, tile.width());
      writePixel(dst + x * 4, tile.pixel(tx, ty));
    }
  }
}

std::shared_ptr<const Image> Context::makeImage() const {
  if (!Image::isValidSize(size_)) return nullptr;
  try {
    Data bytes(std::size_t(size_.width) * std::size_t(size_.height) * 4);
    // Copies row by row because the stride can exceed width · 4 on a caller's buffer, while the
    // image rows are packed.
    for (std::int32_t y = 0; y < size_.height; ++y) {
      std::copy_n(pixels_ + std::size_t(y) * stride_, std::size_t(size_.width) * 4,
                  bytes.data() + std::size_t(y) * std::size_t(size_.width) * 4);
    }
    return Image::create(size_, std::move(bytes));
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

std::shared_ptr<const Image> Context::takeImage() {
  if (owned_.empty()) return makeImage();
  pixels_ = nullptr;
  auto image = Image::create(size_, std::move(owned_));
  // A second call finds owned_ empty and goes to makeImage with a zero size.
  owned_.clear();
  size_ = Size{};
  return image;
}

std::shared_ptr<const Image> CGImageCreateWithDrawingHandler(Size size, const std::function<void(Context&)>& handler) {
  if (!isValidCanvasSize(size)) return nullptr;
  try {
    auto context = Context::create(size);
    if (!context) return nullptr;
    if (handler) handler(*context);
    return context->takeImage();
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

}  // namespace vl
