// SVG: one crisp-edged rectangle per horizontal run of equal colour; fully transparent runs are
// left out.
#include <cstdio>

#include "tessellum/codecs/formats.h"

namespace vl::codecs {

// Each row is cut into runs of byte-identical RGBA, and each visible run becomes one 1-pixel-high
// rect. The 160-byte buffer holds the longest formatted piece.
std::optional<Data> encodeSVG(const Image& image) {
  try {
    Data out;
    char text[160];
    const int w = image.width(), h = image.height();
    int n = std::snprintf(text, sizeof text,
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                          "width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" shape-rendering=\"crispEdges\">\n",
                          w, h, w, h);
    // snprintf's return value gives the length of the text written into `text`.
    putBytes(out, std::string_view(text, std::size_t(n)));
    for (std::int32_t y = 0; y < h; ++y) {
      const std::uint8_t* row = image.bytes() + std::size_t(y) * image.stride();
      for (std::int32_t x = 0; x < w;) {
        const std::uint8_t* p = row + std::size_t(x) * 4;
        std::int32_t end = x + 1;
        while (end < w && std::equal(p, p + 4, row + std::size_t(end) * 4)) ++end;
        // Runs with alpha 0 are skipped whatever their colour.
        if (p[3] != 0) {
          n = std::snprintf(text, sizeof text, "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"1\" fill=\"#%02X%02X%02X\"",
                            x, y, end - x, p[0], p[1], p[2]);
          putBytes(out, std::string_view(text, std::size_t(n)));
          // Opaque runs carry no fill-opacity attribute. Alpha 128, for example, gives 0.5020.
          if (p[3] != 255) {
            // Four decimals bring the exact 8-bit alpha back.
            n = std::snprintf(text, sizeof text, " fill-opacity=\"%.4f\"", p[3] / 255.0);
            putBytes(out, std::string_view(text, std::size_t(n)));
          }
          putBytes(out, "/>\n");
        }
        x = end;
      }
    }
    putBytes(out, "</svg>\n");
    return out;
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return std::nullopt;
  }
}

}  // namespace vl::codecs
