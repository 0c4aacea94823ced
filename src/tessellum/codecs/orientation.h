#pragma once
// EXIF orientation: the tag read from a JPEG's APP1 segment, and the turn it asks for.
#include <cstddef>
#include <cstdint>

#include "tessellum/core/values.h"

namespace vl::codecs {

// The Orientation tag (1...8) of IFD0 in an APP1 "Exif" payload; 0 when absent or malformed.
int exifOrientation(const std::uint8_t* bytes, std::size_t size);

// `pixels` (RGBA8 of `size`) turned as EXIF `orientation` asks; `*turned` receives the new size
// (sides swapped for 5...8). Values outside 2...8 leave the pixels as they are.
Data applyOrientation(Data pixels, Size size, int orientation, Size* turned);

}  // namespace vl::codecs
