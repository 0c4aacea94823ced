#pragma once
// One line of text rasterised one bit per pixel through the system's fonts. Main thread (the
// glyph rasteriser's library object is not shared between threads).
#include <cstdint>
#include <string>
#include <vector>

#include "tessellum/core/values.h"

namespace vl::text {

struct Raster {
  // The text box in canvas pixels: its top-left is the origin the text was placed at.
  Rect box;
  // box.size.width × box.size.height bytes, row-major, 1 = ink.
  std::vector<std::uint8_t> ink;
  // The pen's advance from the origin past the last character (where the next one goes), and the
  // face's line height at that size; both known also for empty text (0 when nothing renders).
  std::int32_t advance = 0;
  std::int32_t lineHeight = 0;
  bool inked(std::int32_t x, std::int32_t y) const {
    if (!box.contains({x, y})) return false;
    return ink[std::size_t(y - box.origin.y) * std::size_t(box.size.width) + std::size_t(x - box.origin.x)] != 0;
  }
};

// The PostScript name of the default face (the match for "sans-serif"); empty without fonts.
std::string defaultFontName();
// Renders `utf8` with the face of that PostScript name (the default face when unknown) at `pixels`
// (1...1000) with the style bits (1 bold, 2 italic, 4 underline; synthesised when the family has
// no such face), its box's top-left at `origin`. An empty box when nothing can be rendered.
Raster render(const std::string& utf8, const std::string& fontName, std::int32_t pixels, std::int32_t style, Point origin);

}  // namespace vl::text
