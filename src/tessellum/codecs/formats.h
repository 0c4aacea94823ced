#pragma once
// The codecs library's per-format readers and writers (not for use outside it). Readers take
// foreign bytes, bound every length before allocating, refuse sides above kMaxSide before
// decoding pixels, and answer null on any fault. Writers answer complete bytes or none.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "tessellum/core/image.h"
#include "tessellum/core/values.h"

namespace vl::codecs {

using ImagePtr = std::shared_ptr<const Image>;

ImagePtr decodePNG(const std::uint8_t* bytes, std::size_t size);
ImagePtr decodeJPEG(const std::uint8_t* bytes, std::size_t size);
ImagePtr decodeGIF(const std::uint8_t* bytes, std::size_t size);
ImagePtr decodeTIFF(const std::uint8_t* bytes, std::size_t size);
ImagePtr decodeHEIF(const std::uint8_t* bytes, std::size_t size);
ImagePtr decodeBMP(const std::uint8_t* bytes, std::size_t size);
ImagePtr decodeICO(const std::uint8_t* bytes, std::size_t size);
// A device-independent bitmap without its file header (BMP payload of an ICO entry): `icon`
// halves the height and applies the AND mask that follows the colour rows.
ImagePtr decodeDIB(const std::uint8_t* bytes, std::size_t size, bool icon);

// How the PNG writer stores colours: `chosen` picks from the pixels (a palette of 1, 2, 4 or 8
// bits when there are at most 256 RGBA colours, else RGB when every pixel is opaque, else RGBA);
// `rgba` always stores RGBA (frames of an animated PNG share the first frame's header).
enum class PngColours { chosen, rgba };
// Filtered image data up to this size is deflated in one piece, larger in strips.
constexpr std::size_t kWholeBufferBytes = std::size_t(96) << 20;
// PNG at deflate `level` (0...9); none for a level outside. Reads back pixel for pixel.
std::optional<Data> encodePNG(const Image& image, int level, PngColours colours = PngColours::chosen);
// The same with another size limit for the one-piece path (tests reach the strip path with it).
std::optional<Data> encodePNG(const Image& image, int level, PngColours colours, std::size_t wholeBufferBytes);
// Quality 1...100, 4:4:4 from quality 90 up, else 4:2:0; the image's alpha is ignored (callers flatten it first).
std::optional<Data> encodeJPEG(const Image& image, int quality);
std::optional<Data> encodeGIF(const Image& image);
std::optional<Data> encodeTIFF(const Image& image);
// None when no HEVC encoder is available at run time.
std::optional<Data> encodeHEIF(const Image& image);
std::optional<Data> encodeBMP(const Image& image);
std::optional<Data> encodeICO(const Image& image);
std::optional<Data> encodeSVG(const Image& image);

// The palette the GIF writer uses for the opaque colours (alpha >= 128) of `image`: the exact set
// when there are at most `maxColors`, else a median cut to `maxColors`. Red in the low byte.
std::vector<std::uint32_t> gifPalette(const Image& image, std::size_t maxColors);

// One frame of an animation export: its picture (every frame of one export has the same size)
// and how long it shows, in seconds.
struct TimedFrame {
  ImagePtr image;
  double duration;
};
// An animated GIF: a shared palette when every colour fits, else one per frame (median cut above
// 255 colours); frames after the first cropped to what changed, disposal chosen so that every
// displayed frame is exact. Alpha below 128 is transparent.
std::optional<Data> encodeAnimatedGIF(const std::vector<TimedFrame>& frames, bool loop);
// An animated PNG whose first frame is also the default image; plays forever when `loop`, else once.
std::optional<Data> encodeAnimatedPNG(const std::vector<TimedFrame>& frames, bool loop);
// An H.264 (yuv420p) movie, QuickTime or MPEG-4 (index at the front), one frame per picture at
// its duration on a millisecond time base. The pictures are opaque and of even sides.
std::optional<Data> encodeH264Movie(const std::vector<TimedFrame>& frames, bool mpeg4);

// Reads a whole decoded picture of `size` into an image, catching allocation failure.
ImagePtr makeImage(Size size, Data&& rgba);

// Bounds-checked big- and little-endian reading of foreign bytes. Reads past the end set `failed`
// and answer zero, so parsers check once after a group of reads.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  std::size_t offset() const { return offset_; }
  std::size_t size() const { return size_; }
  std::size_t remaining() const { return offset_ <= size_ ? size_ - offset_ : 0; }
  bool failed() const { return failed_; }
  void fail() { failed_ = true; }
  void seek(std::size_t offset) {
    if (offset > size_) failed_ = true, offset_ = size_;
    else offset_ = offset;
  }
  void skip(std::uint64_t count) {
    if (count > remaining()) failed_ = true, offset_ = size_;
    else offset_ += std::size_t(count);
  }
  // The next `count` bytes, or null (and failed) when fewer remain.
  const std::uint8_t* take(std::uint64_t count) {
    if (count > remaining()) {
      failed_ = true;
      offset_ = size_;
      return nullptr;
    }
    const std::uint8_t* p = bytes_ + offset_;
    offset_ += std::size_t(count);
    return p;
  }
  std::uint8_t u8() {
    const std::uint8_t* p = take(1);
    return p ? p[0] : 0;
  }
  std::uint16_t be16() {
    const std::uint8_t* p = take(2);
    return p ? std::uint16_t(p[0] << 8 | p[1]) : 0;
  }
  std::uint32_t be32() {
    const std::uint8_t* p = take(4);
    return p ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3] : 0;
  }
  std::uint16_t le16() {
    const std::uint8_t* p = take(2);
    return p ? std::uint16_t(p[1] << 8 | p[0]) : 0;
  }
  std::uint32_t le32() {
    const std::uint8_t* p = take(4);
    return p ? std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0] : 0;
  }
  const std::uint8_t* data() const { return bytes_; }

 private:
  const std::uint8_t* bytes_;
  std::size_t size_;
  std::size_t offset_ = 0;
  bool failed_ = false;
};

// Appends integers to a byte buffer.
inline void putBE16(Data& out, std::uint32_t v) { out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)}); }
inline void putBE32(Data& out, std::uint32_t v) {
  out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}
inline void putLE16(Data& out, std::uint32_t v) { out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
inline void putLE32(Data& out, std::uint32_t v) {
  out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
}
inline void putBytes(Data& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace vl::codecs
