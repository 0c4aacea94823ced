#pragma once
// The pixel geometry of the painting tools: the round brush, thick Bresenham segments, the
// rectangle and ellipse shapes, all as row spans; clipping to the canvas and the selection; and
// the stroke's coverage mask. Pure values: any thread, though the tools use them on the main
// thread only.
#include <cstdint>
#include <memory>
#include <vector>

#include "tessellum/core/context.h"
#include "tessellum/core/selection_mask.h"
#include "tessellum/core/values.h"

namespace vl::stroke {

using Span = Path::Span;

// The brush of diameter `diameter` (>= 1) as spans relative to the point it is stamped at: a
// pixel belongs when its centre lies within diameter / 2 of the brush centre, which is the
// point's pixel centre for odd diameters and its bottom-right corner for even ones.
std::vector<Span> brushSpans(std::int32_t diameter);

// The brush stamped at every step of the Bresenham line from `from` to `to` (both included), one
// span per row: consecutive stamps overlap, so each row's union is one run.
std::vector<Span> thickLine(Point from, Point to, std::int32_t diameter);

// The pixels of the rectangle `rect`: an outline `border` pixels wide inside it, or all of it.
// Only rows 0...rowLimit − 1 are made (the canvas's rows: the rest would be clipped anyway).
std::vector<Span> rectangleShape(Rect rect, std::int32_t border, bool filled, std::int32_t rowLimit);
// The pixels of the ellipse inscribed in `rect` (pixel centres inside it): a ring `border` wide
// (the ellipse less the one inscribed in the rectangle inset by `border`), or all of it.
std::vector<Span> ellipseShape(Rect rect, std::int32_t border, bool filled, std::int32_t rowLimit);

// The rectangle from `a` to `b`, both corners included, whichever way round.
Rect rectBetween(Point a, Point b);

// The part of each span inside `size` and, when given, inside the selected pixels (value > 0).
std::vector<Span> clip(const std::vector<Span>& spans, Size size, const SelectionMask* selection);

// The smallest rectangle holding every span; empty for none.
Rect boundsOf(const std::vector<Span>& spans);

// One byte per canvas pixel, kept only for the 64 × 64 tiles a stroke reaches, so that a stroke
// on a large canvas costs what it covers. A copy shares the tiles; a tile shared with a copy is
// copied before it changes, so a copy taken on the main thread can be read on any thread while
// the stroke goes on.
class CoverageMask {
 public:
  static constexpr std::int32_t kSide = 64;
  using TileBytes = std::vector<std::uint8_t>;

  explicit CoverageMask(Size size);

  // Marks the span (inside the size); appends to `fresh` the runs that were not marked before.
  void add(const Span& span, std::vector<Span>* fresh);
  bool contains(std::int32_t x, std::int32_t y) const;
  bool empty() const { return bounds_.isEmpty(); }
  Rect bounds() const { return bounds_; }
  Size size() const { return size_; }
  std::int32_t columns() const { return columns_; }
  std::int32_t rows() const { return rows_; }
  // Null where nothing is marked; else kSide × kSide bytes, 1 = marked.
  const std::uint8_t* tile(std::int32_t column, std::int32_t row) const {
    const auto& t = tiles_[std::size_t(row) * std::size_t(columns_) + std::size_t(column)];
    return t ? t->data() : nullptr;
  }

 private:
  Size size_;
  std::int32_t columns_, rows_;
  std::vector<std::shared_ptr<TileBytes>> tiles_;
  Rect bounds_;
};

}  // namespace vl::stroke
