/*
 * Turns painting-tool geometry into row spans {y, x0, x1} with x1 exclusive: round brush stamps,
 * thick Bresenham segments, and rectangle or ellipse outlines and fills. It also clips spans to
 * the canvas and the selection. thickLine first pulls far endpoints into a box around the canvas,
 * then merges one brush stamp per line step into a single run per row. CoverageMask keeps the
 * pixels a stroke has marked in tiles created on first touch. It reports only newly marked runs
 * and copies a shared tile before writing to it.
 */
#include "tessellum/core/tools/stroke_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vl::stroke {

namespace {
// Saturates a 64-bit coordinate to the int32 range, so shape edges computed past the limits become
// the nearest representable value.
std::int32_t narrow(std::int64_t v) {
  return std::int32_t(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max()));
}
}  // namespace

// d = 1 gives the single span {0, 0, 1}; d = 2 gives offsets 0...1 in two rows, a 2 × 2 block
// right of and below the point. d = 3 keeps its corners (4 + 4 ≤ 9), a full 3 × 3, while d = 4
// drops them (9 + 9 > 16), so its top row ky = −1 holds only kx = 0...1.
std::vector<Span> brushSpans(std::int32_t diameter) {
  // Diameters below 1 act as 1, so the brush always has a row, which thickLine relies on when it
  // takes front() and back().
  const std::int32_t d = std::max(diameter, 1);
  const bool even = d % 2 == 0;
  // Offsets k of the pixels from the point; in doubled units a pixel centre lies 2k (odd) or
  // 2k − 1 (even) from the brush centre, and belongs when the squared distance is at most d².
  const std::int32_t lo = even ? 1 - d / 2 : -(d - 1) / 2;
  const std::int32_t hi = even ? d / 2 : (d - 1) / 2;
  const auto doubled = [even](std::int64_t k) { return even ? 2 * k - 1 : 2 * k; };
  const std::int64_t limit = std::int64_t(d) * d;
  std::vector<Span> spans;
  for (std::int32_t ky = lo; ky <= hi; ++ky) {
    const std::int64_t dy = doubled(ky);
    // x0 > x1 marks a run not yet started; a row's included pixels are contiguous because the disc
    // is convex, so the first and last hit bound it.
    std::int32_t x0 = 1, x1 = 0;
    for (std::int32_t kx = lo; kx <= hi; ++kx) {
      const std::int64_t dx = doubled(kx);
      if (dx * dx + dy * dy > limit) continue;
      if (x0 > x1) x0 = kx;
      x1 = kx + 1;
    }
    if (x1 > x0) spans.push_back({ky, x0, x1});
  }
  return spans;
}

namespace {

// Points further out than this from the origin are pulled in along the segment before it is
// rasterised: the canvas lies well inside, and a touch far off it must not cost billions of steps.
constexpr double kFar = 3.0 * kMaxSide;

// Clips the segment to [-kFar, kFar]² (Liang-Barsky); false when it misses the box entirely.
bool pullIn(Point* from, Point* to) {
  // When both ends are already inside, the segment is left as it is.
  const auto inside = [](Point p) { return std::abs(double(p.x)) <= kFar && std::abs(double(p.y)) <= kFar; };
  if (inside(*from) && inside(*to)) return true;
  const double x0 = from->x, y0 = from->y, dx = double(to->x) - x0, dy = double(to->y) - y0;
  double t0 = 0, t1 = 1;
  // Each pair (p, q) is one box edge: the segment is inside it for parameters t with p·t ≤ q.
  // Where p < 0 the edge is entered at t = q / p, which raises t0; where p > 0 it is left there,
  // which lowers t1.
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 + kFar, kFar - x0, y0 + kFar, kFar - y0};
  for (int i = 0; i < 4; ++i) {
    // A segment parallel to an edge lies wholly outside it when q < 0 and is never cut by it
    // otherwise.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0) t0 = std::max(t0, t);
    else t1 = std::min(t1, t);
  }
  // t0 > t1 means the segment would leave the box before entering it, so it misses the box.
  if (t0 > t1) return false;
  *to = Point{std::int32_t(std::lround(x0 + t1 * dx)), std::int32_t(std::lround(y0 + t1 * dy))};
  *from = Point{std::int32_t(std::lround(x0 + t0 * dx)), std::int32_t(std::lround(y0 + t0 * dy))};
  return true;
}

}  // namespace

std::vector<Span> thickLine(Point from, Point to, std::int32_t diameter) {
  // A segment that misses the box yields no spans.
  if (!pullIn(&from, &to)) return {};
  const std::vector<Span> brush = brushSpans(diameter);
  // brushSpans emits rows in increasing y, so its first and last spans give the brush's top and
  // bottom offsets; y0...y1 then covers every row any stamp reaches.
  const std::int32_t top = brush.front().y, bottom = brush.back().y;
  const std::int64_t y0 = std::int64_t(std::min(from.y, to.y)) + top;
  const std::int64_t y1 = std::int64_t(std::max(from.y, to.y)) + bottom;
  const std::size_t rowCount = std::size_t(y1 - y0 + 1);
  // Rows no stamp reaches keep these sentinels, so maxX ≤ minX and the output loop skips them.
  std::vector<std::int64_t> minX(rowCount, std::numeric_limits<std::int64_t>::max());
  std::vector<std::int64_t> maxX(rowCount, std::numeric_limits<std::int64_t>::min());
  // Each stamp widens the extents of the rows its brush covers; a row's result is one run from its
  // leftmost start to its rightmost end.
  const auto stamp = [&](std::int64_t px, std::int64_t py) {
    for (const Span& s : brush) {
      const std::size_t r = std::size_t(py + s.y - y0);
      minX[r] = std::min(minX[r], px + s.x0);
      maxX[r] = std::max(maxX[r], px + s.x1);
    }
  };
  // Bresenham over 64-bit coordinates, so that points far outside the canvas cannot overflow.
  std::int64_t x = from.x, y = from.y;
  const std::int64_t dx = std::llabs(std::int64_t(to.x) - from.x), dy = -std::llabs(std::int64_t(to.y) - from.y);
  const std::int64_t sx = from.x < to.x ? 1 : -1, sy = from.y < to.y ? 1 : -1;
  // All-octant Bresenham: dy is negated, err holds the error for both axes, and one step may move
  // x, y or both. From (0, 0) to (3, 1), err starts at 2 and the stamps land at (0, 0), (1, 0),
  // (2, 1), (3, 1).
  std::int64_t err = dx + dy;
  for (;;) {
    stamp(x, y);
    // The endpoint is stamped before the loop ends, so both ends are included; when from equals
    // to, a single stamp is made.
    if (x == to.x && y == to.y) break;
    const std::int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
  std::vector<Span> spans;
  spans.reserve(rowCount);
  constexpr std::int64_t kLow = std::numeric_limits<std::int32_t>::min(), kHigh = std::numeric_limits<std::int32_t>::max();
  for (std::size_t r = 0; r < rowCount; ++r) {
    if (maxX[r] <= minX[r]) continue;
    const std::int64_t row = y0 + std::int64_t(r);
    // Rows outside the int32 range are dropped and run ends clamped, so the narrowing casts cannot
    // wrap.
    if (row < kLow || row > kHigh) continue;
    spans.push_back({std::int32_t(row), std::int32_t(std::clamp(minX[r], kLow, kHigh)),
                     std::int32_t(std::clamp(maxX[r], kLow, kHigh))});
  }
  return spans;
}

// Corners are inclusive: a = (4, 3), b = (1, 1) gives origin (1, 1) and size 4 × 3. Width and
// height are computed in 64 bits and capped at the int32 maximum, since max − min + 1 can exceed
// it.
Rect rectBetween(Point a, Point b) {
  const std::int32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const std::int64_t w = std::int64_t(std::max(a.x, b.x)) - x0 + 1, h = std::int64_t(std::max(a.y, b.y)) - y0 + 1;
  constexpr std::int64_t kHigh = std::numeric_limits<std::int32_t>::max();
  return Rect{{x0, y0}, {std::int32_t(std::min(w, kHigh)), std::int32_t(std::min(h, kHigh))}};
}

std::vector<Span> rectangleShape(Rect rect, std::int32_t border, bool filled, std::int32_t rowLimit) {
  std::vector<Span> spans;
  if (rect.isEmpty()) return spans;
  const std::int64_t b = std::max(border, 1);
  // Rows are limited to 0...rowLimit − 1 before the loop, so a huge rectangle costs only the
  // canvas's rows.
  for (std::int64_t y = std::max<std::int64_t>(rect.minY(), 0); y < std::min<std::int64_t>(rect.maxY(), rowLimit); ++y) {
    // A row is solid when filled or within border rows of the top or bottom edge.
    const bool band = filled || y < rect.minY() + b || y >= rect.maxY() - b;
    // When the two side bands meet (2b ≥ width), the row is solid too. With width 5 and b = 2, a
    // middle row gets [minX, minX + 2) and [maxX − 2, maxX), leaving one pixel open; with width 4
    // it would be solid.
    if (band || 2 * b >= rect.size.width) {
      spans.push_back({std::int32_t(y), narrow(rect.minX()), narrow(rect.maxX())});
    } else {
      spans.push_back({std::int32_t(y), narrow(rect.minX()), narrow(rect.minX() + b)});
      spans.push_back({std::int32_t(y), narrow(rect.maxX() - b), narrow(rect.maxX())});
    }
  }
  return spans;
}

namespace {

// The run of row `y` whose pixel centres lie inside the ellipse inscribed in `rect`; in doubled
// units relative to the rectangle's corner: ((2x + 1 − w) / w)² + ((2y + 1 − h) / h)² <= 1, that
// is (2x + 1 − w)² · h² <= w² · (h² − ry²). 128-bit, exact for every 32-bit rectangle.
bool ellipseRow(Rect rect, std::int64_t y, std::int64_t* x0, std::int64_t* x1) {
  using Wide = __int128;
  const std::int64_t w = rect.size.width, h = rect.size.height;
  // ry is the row centre's doubled offset from the ellipse centre; |ry| > h makes rhs negative, a
  // row wholly outside.
  const std::int64_t ry = 2 * (y - rect.minY()) + 1 - h;
  const Wide rhs = Wide(w) * w * (Wide(h) * h - Wide(ry) * ry);
  if (rhs < 0) return false;
  const Wide h2 = Wide(h) * h;
  const auto inside = [&](std::int64_t x) {
    const Wide rx = Wide(2 * x + 1 - w);
    return rx * rx * h2 <= rhs;
  };
  // The half-width |2x + 1 − w| ≤ w·sqrt(1 − (ry/h)²), estimated in floating point, then settled
  // exactly: the pixels are symmetric about the centre, so only the first one is searched.
  const double half = double(w) * std::sqrt(std::max(0.0, 1.0 - (double(ry) / double(h)) * (double(ry) / double(h))));
  // first is the offset from the left edge of the first pixel inside, capped at the middle pixel
  // (w − 1) / 2; the two loops correct the floating-point estimate so that the exact test decides.
  // For w = h = 4 on the top row: ry = −3, rhs = 16 · 7 = 112 and h² = 16. At x = 0 the test gives
  // 9 · 16 = 144 > 112, at x = 1 it gives 16 ≤ 112, so the run is minX + 1 up to maxX − 1.
  std::int64_t first = std::clamp<std::int64_t>(std::int64_t(std::ceil((double(w) - 1 - half) / 2)), 0, (w - 1) / 2);
  while (first > 0 && inside(first - 1)) --first;
  while (first <= (w - 1) / 2 && !inside(first)) ++first;
  // No pixel of the left half passes, so the row holds no centre inside the ellipse.
  if (first > (w - 1) / 2) return false;
  *x0 = rect.minX() + first;
  *x1 = rect.maxX() - first;
  return true;
}

}  // namespace

std::vector<Span> ellipseShape(Rect rect, std::int32_t border, bool filled, std::int32_t rowLimit) {
  std::vector<Span> spans;
  if (rect.isEmpty()) return spans;
  const std::int64_t b = std::max(border, 1);
  // The inner rectangle is inset by b on every side, its size floored at zero; its inscribed
  // ellipse is the ring's hole.
  const Rect inner{{narrow(rect.minX() + b), narrow(rect.minY() + b)},
                   {std::int32_t(std::max<std::int64_t>(0, rect.size.width - 2 * b)),
                    std::int32_t(std::max<std::int64_t>(0, rect.size.height - 2 * b))}};
  for (std::int64_t y = std::max<std::int64_t>(rect.minY(), 0); y < std::min<std::int64_t>(rect.maxY(), rowLimit); ++y) {
    std::int64_t x0, x1, i0, i1;
    if (!ellipseRow(rect, y, &x0, &x1)) continue;
    // The whole outer run is kept when filled, when there is no hole, or when this row lies
    // outside the hole's rows or misses the inner ellipse.
    if (filled || inner.isEmpty() || y < inner.minY() || y >= inner.maxY() || !ellipseRow(inner, y, &i0, &i1)) {
      spans.push_back({std::int32_t(y), narrow(x0), narrow(x1)});
      continue;
    }
    // Otherwise the left and right parts of the ring are kept, each dropped when the hole reaches
    // the outer edge on that side.
    if (i0 > x0) spans.push_back({std::int32_t(y), narrow(x0), narrow(i0)});
    if (x1 > i1) spans.push_back({std::int32_t(y), narrow(i1), narrow(x1)});
  }
  return spans;
}

// Spans off the canvas rows, or empty after clamping to [0, width), are dropped. With a selection,
// each span splits into maximal runs of selected pixels: a span [0, 5) over selected pixels 1, 2
// and 4 gives [1, 3) and [4, 5).
std::vector<Span> clip(const std::vector<Span>& spans, Size size, const SelectionMask* selection) {
  std::vector<Span> out;
  out.reserve(spans.size());
  for (const Span& s : spans) {
    if (s.y < 0 || s.y >= size.height) continue;
    const std::int32_t x0 = std::max(s.x0, 0), x1 = std::min(s.x1, size.width);
    if (x1 <= x0) continue;
    if (!selection) {
      out.push_back({s.y, x0, x1});
      continue;
    }
    std::int32_t run = -1;
    for (std::int32_t x = x0; x < x1; ++x) {
      const bool selected = selection->value(x, s.y) > 0;
      if (selected && run < 0) run = x;
      if (!selected && run >= 0) {
        out.push_back({s.y, run, x});
        run = -1;
      }
    }
    // A run still open at the span's end closes at x1.
    if (run >= 0) out.push_back({s.y, run, x1});
  }
  return out;
}

// Zero-width spans are skipped, so they never widen the bounds.
Rect boundsOf(const std::vector<Span>& spans) {
  Rect bounds;
  for (const Span& s : spans) {
    if (s.x1 > s.x0) bounds = bounds.unite(Rect{{s.x0, s.y}, {s.x1 - s.x0, 1}});
  }
  return bounds;
}

// Tile counts round up: a width of 130 needs 3 columns of 64. Every slot starts null, so an
// untouched tile costs no bytes.
CoverageMask::CoverageMask(Size size)
    : size_(size),
      columns_((size.width + kSide - 1) / kSide),
      rows_((size.height + kSide - 1) / kSide),
      tiles_(std::size_t(columns_) * std::size_t(rows_)) {}

void CoverageMask::add(const Span& span, std::vector<Span>* fresh) {
  // The span is cut to the mask's size first, and bounds_ grows only by the part that remains.
  if (span.y < 0 || span.y >= size_.height) return;
  const std::int32_t x0 = std::max(span.x0, 0), x1 = std::min(span.x1, size_.width);
  if (x1 <= x0) return;
  bounds_ = bounds_.unite(Rect{{x0, span.y}, {x1 - x0, 1}});
  // row is the tile row and iy the line within that tile; y is non-negative here, so plain
  // division and remainder apply.
  const std::int32_t row = span.y / kSide, iy = span.y % kSide;
  std::int32_t run = -1;
  // The outer loop handles one tile per pass; run survives across tile borders, so a fresh run is
  // reported whole.
  for (std::int32_t x = x0; x < x1;) {
    auto& slot = tiles_[std::size_t(row) * std::size_t(columns_) + std::size_t(x / kSide)];
    // A tile is created zero-filled on first touch.
    if (!slot) {
      slot = std::make_shared<TileBytes>(std::size_t(kSide) * kSide, 0);
    } else if (slot.use_count() > 1) {
      slot = std::make_shared<TileBytes>(*slot);  // a copy of the mask still reads this one
    }
    std::uint8_t* bytes = slot->data() + std::size_t(iy) * kSide;
    const std::int32_t end = std::min(x1, (x / kSide + 1) * kSide);
    for (; x < end; ++x) {
      std::uint8_t& m = bytes[x % kSide];
      // A newly marked pixel extends the current fresh run and an already-marked one ends it, so
      // fresh gets only the runs this call marked.
      if (m == 0) {
        m = 1;
        if (run < 0) run = x;
      } else if (run >= 0) {
        if (fresh) fresh->push_back({span.y, run, x});
        run = -1;
      }
    }
  }
  if (run >= 0 && fresh) fresh->push_back({span.y, run, x1});
}

bool CoverageMask::contains(std::int32_t x, std::int32_t y) const {
  // Outside the size, or in a tile never touched, nothing is marked.
  if (x < 0 || y < 0 || x >= size_.width || y >= size_.height) return false;
  const std::uint8_t* t = tile(x / kSide, y / kSide);
  return t && t[std::size_t(y % kSide) * kSide + std::size_t(x % kSide)] != 0;
}

}  // namespace vl::stroke
