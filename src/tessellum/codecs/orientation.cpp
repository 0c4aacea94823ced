/*
 * Reads the EXIF orientation tag from an APP1 payload and turns an RGBA8 pixel buffer to match it.
 * exifOrientation picks the byte order from the TIFF header and walks the first IFD through a
 * ByteReader. applyOrientation maps each output pixel back to its source pixel, four bytes at a
 * time.
 */
#include "tessellum/codecs/orientation.h"

#include <cstring>

#include "tessellum/codecs/formats.h"

namespace vl::codecs {

int exifOrientation(const std::uint8_t* bytes, std::size_t size) {
  constexpr std::uint16_t kOrientationTag = 0x0112;
  constexpr std::uint16_t kShortType = 3;
  // 14 bytes is the six-byte "Exif\0\0" marker plus the eight-byte TIFF header: byte order, the 42
  // marker and the IFD offset.
  if (size < 14 || std::memcmp(bytes, "Exif\0\0", 6) != 0) return 0;
  const std::uint8_t* tiff = bytes + 6;
  ByteReader reader(tiff, size - 6);
  const std::uint16_t order = reader.be16();
  const bool little = order == 0x4949;
  if (!little && order != 0x4d4d) return 0;
  auto read16 = [&] { return little ? reader.le16() : reader.be16(); };
  auto read32 = [&] { return little ? reader.le32() : reader.be32(); };
  if (read16() != 42) return 0;
  reader.seek(read32());
  const std::uint16_t entries = read16();
  for (std::uint16_t i = 0; i < entries && !reader.failed(); ++i) {
    const std::uint16_t tag = read16();
    const std::uint16_t type = read16();
    const std::uint32_t count = read32();
    // A SHORT with count 1 sits in the first two bytes of the four-byte value field; the read16
    // after it skips the other two, so the reader lands on the next entry.
    const std::uint16_t value = read16();
    read16();
    if (reader.failed()) return 0;
    if (tag == kOrientationTag) {
      return type == kShortType && count == 1 && value >= 1 && value <= 8 ? value : 0;
    }
  }
  return 0;
}

Data applyOrientation(Data pixels, Size size, int orientation, Size* turned) {
  *turned = size;
  if (orientation < 2 || orientation > 8) return pixels;
  const bool swaps = orientation >= 5;
  const Size out = swaps ? Size{size.height, size.width} : size;
  *turned = out;
  const std::int32_t w = size.width, h = size.height;
  Data result(pixels.size());
  for (std::int32_t y = 0; y < out.height; ++y) {
    for (std::int32_t x = 0; x < out.width; ++x) {
      std::int32_t sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y, sy = x; break;
        // For 6 with w = 4, h = 3, the output is 3 wide and 4 tall, and its pixel (0,0) takes
        // source (0, 2), the bottom-left one: a clockwise quarter turn.
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        case 8: sx = w - 1 - y, sy = x; break;
        default: break;
      }
      std::memcpy(result.data() + (std::size_t(y) * out.width + x) * 4, pixels.data() + (std::size_t(sy) * w + sx) * 4,
                  4);
    }
  }
  return result;
}

}  // namespace vl::codecs
