// BMP and the DIB payload of ICO entries, read and written here (no library covers them): every
// header size from the 12-byte core header to V5, 1/2/4/8/16/24/32 bits, RLE4 and RLE8, bit-field
// masks with alpha, bottom-up and top-down rows. Every length is checked against the bytes present
// before it is used.
#include <algorithm>
#include <bit>

#include "tessellum/codecs/formats.h"
#include "tessellum/core/huge_pages.h"

namespace vl::codecs {

namespace {

// Values of the header's compression field that the decoder accepts. decodeBitmap refuses any
// other value, and encodeBMP always writes kBitFields.
enum Compression : std::uint32_t { kRGB = 0, kRLE8 = 1, kRLE4 = 2, kBitFields = 3, kAlphaBitFields = 6 };
// The header size field tells the variants apart. 12 is the core header, with 16-bit sides and no
// compression field. 40 is the info header, and 108 is the V4 header that encodeBMP writes. Any
// size above 124 is refused.
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kV4HeaderSize = 108;
constexpr std::uint32_t kMaxHeaderSize = 124;

// One colour channel of a bit-field pixel: its mask, the position of the mask's lowest set bit,
// and the largest value the masked bits can hold.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;

  // For mask 0x7C00, shift is 10 and max is 31. A zero mask leaves shift and max at zero, and
  // extract returns before it would divide.
  static Channel of(std::uint32_t mask) {
    Channel c;
    c.mask = mask;
    if (!mask) return c;
    c.shift = std::countr_zero(mask);
    c.max = mask >> c.shift;
    return c;
  }
  // Scales the channel's value from 0...max to 0...255 with rounding. With max 31, value 16 gives
  // (4080 + 15) / 31 = 132, and 31 gives 255. A channel with no mask gives `absent`.
  std::uint8_t extract(std::uint32_t pixel, std::uint8_t absent) const {
    if (!mask) return absent;
    const std::uint64_t v = (pixel & mask) >> shift;
    return std::uint8_t((v * 255 + max / 2) / max);
  }
};

// The fields decodeBitmap reads from whichever header variant is present. The height keeps its
// sign, and a negative height means the rows are stored top-down.
struct Header {
  std::uint32_t size = 0;
  std::int64_t width = 0, height = 0;
  std::uint16_t bits = 0;
  std::uint32_t compression = kRGB;
  std::uint32_t colorsUsed = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};
  bool hasMasks = false;
};

// Bytes per stored row, padded to a multiple of 4. Width 10 at 24 bits gives (240 + 31) / 32 * 4 =
// 32 bytes, and width 3 at 1 bit gives 4.
std::size_t rowBytes(std::int64_t width, std::uint32_t bits) {
  return std::size_t((std::uint64_t(width) * bits + 31) / 32 * 4);
}

// Decodes RLE8/RLE4 bottom-up, `put(x, row, index)` receiving each pixel inside the picture.
// Pixels the stream skips (deltas, early ends of lines or of the bitmap) are left as they are.
template <typename Put>
void decodeRLE(ByteReader& in, bool four, std::int32_t width, std::int32_t height, Put&& setPixel) {
  // The stream is read as pairs. A nonzero count repeats `value`, alternating its two nibbles for
  // RLE4. A zero count escapes to end of line, end of bitmap, a delta, or an absolute run.
  std::int64_t x = 0, y = 0;
  // Pixels beyond the width or height still advance x but are dropped, so a run or delta that
  // overshoots the line never writes outside the picture.
  auto put = [&](int index) {
    if (x < width && y < height) setPixel(x, y, std::uint8_t(index));
    ++x;
  };
  while (y < height) {
    const std::uint8_t count = in.u8();
    const std::uint8_t value = in.u8();
    if (in.failed()) return;  // a stream cut short keeps what it set (browsers do the same)
    if (count > 0) {
      // For RLE4, value 0x3A with count 5 puts the indices 3, A, 3, A, 3.
      for (int i = 0; i < count; ++i) put(four ? (i % 2 ? value & 0xF : value >> 4) : value);
      continue;
    }
    switch (value) {
      case 0: x = 0, ++y; break;  // end of line
      case 1: return;             // end of bitmap
      case 2: x += in.u8(), y += in.u8(); break;
      default: {
        // An absolute run holds `value` pixels, and its bytes are padded to an even count. For
        // example, 5 RLE4 pixels take 3 bytes, and one pad byte is then skipped.
        const std::size_t bytes = four ? (value + 1) / 2 : value;
        const std::uint8_t* run = in.take(bytes);
        // A run cut short by the end of the data ends decoding, keeping the pixels already set.
        if (!run) return;
        for (int i = 0; i < value; ++i) put(four ? (i % 2 ? run[i / 2] & 0xF : run[i / 2] >> 4) : run[i]);
        if (bytes % 2) in.skip(1);
      }
    }
  }
}

// Decodes a DIB (header, palette, pixels and, for icons, the AND mask) into straight RGBA.
// pixelOffset, counted from `dib`, is given only for BMP files; without it the pixels follow the
// palette. Any header, size or layout not accepted gives null.
ImagePtr decodeBitmap(const std::uint8_t* dib, std::size_t size, std::optional<std::size_t> pixelOffset, bool icon) {
  ByteReader in(dib, size);
  Header h;
  h.size = in.le32();
  // Checking h.size against size keeps the header copy below inside the given bytes.
  if (in.failed() || h.size < kCoreHeaderSize || h.size > kMaxHeaderSize || h.size > size) return nullptr;
  bool core = h.size == kCoreHeaderSize;
  if (core) {
    // Core header sides are 16 bits wide, and only the height is read as signed.
    h.width = in.le16(), h.height = std::int16_t(in.le16());
    in.le16();
    h.bits = in.le16();
  } else {
    // Headers of 16...64 bytes (the OS/2 variants among them) end early: missing fields are zero.
    std::uint8_t field[kMaxHeaderSize] = {};
    // Copying into a zeroed buffer makes every field past a short header read as zero.
    std::copy(dib + 4, dib + h.size, field);
    ByteReader f(field, sizeof field);
    h.width = std::int32_t(f.le32()), h.height = std::int32_t(f.le32());
    f.le16();
    h.bits = f.le16();
    h.compression = f.le32();
    // Skips the image size field and the two resolution fields.
    f.skip(12);
    h.colorsUsed = f.le32();
    f.skip(4);
    // A 52-byte header carries the red, green and blue masks, and a header of 56 bytes or more
    // also carries the alpha mask.
    if (h.size >= 52) {
      for (int i = 0; i < (h.size >= 56 ? 4 : 3); ++i) h.masks[i] = f.le32();
      h.hasMasks = true;
    }
    in.seek(h.size);
    // A 40-byte info header keeps its masks right after the header: three of them, or four for
    // kAlphaBitFields.
    if (h.size == kInfoHeaderSize && (h.compression == kBitFields || h.compression == kAlphaBitFields)) {
      for (int i = 0; i < (h.compression == kAlphaBitFields ? 4 : 3); ++i) h.masks[i] = in.le32();
      h.hasMasks = true;
    }
  }
  if (in.failed()) return nullptr;
  const bool topDown = h.height < 0;
  std::int64_t height = topDown ? -h.height : h.height;
  // An icon's DIB height counts the colour rows and the AND mask rows together, so the picture's
  // height is half of it.
  if (icon) height /= 2;
  if (h.width < 1 || height < 1 || h.width > kMaxSide || height > kMaxSide) return nullptr;
  const Size imageSize{std::int32_t(h.width), std::int32_t(height)};
  const std::uint32_t bits = h.bits;
  const bool rle = h.compression == kRLE8 || h.compression == kRLE4;
  // RLE is accepted only for bottom-up rows, and only with 8 bits for RLE8 or 4 bits for RLE4.
  if (rle && (topDown || (h.compression == kRLE8 ? bits != 8 : bits != 4))) return nullptr;
  const bool fields = h.compression == kBitFields || h.compression == kAlphaBitFields;
  if (!rle && !fields && h.compression != kRGB) return nullptr;
  if (fields && bits != 16 && bits != 32) return nullptr;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return nullptr;

  std::vector<Color> palette;
  if (bits <= 8) {
    // A zero colour count means the full palette of 2^bits entries. The count is then capped at
    // 256 and at the entries actually present: colorsUsed 300 with 512 bytes left at 4 bytes each
    // gives 128.
    std::size_t entries = h.colorsUsed ? h.colorsUsed : std::size_t(1) << bits;
    entries = std::min<std::size_t>(entries, 256);
    const std::size_t entrySize = core ? 3 : 4;
    entries = std::min(entries, in.remaining() / entrySize);
    if (entries == 0) return nullptr;
    palette.resize(entries);
    for (Color& c : palette) {
      const std::uint8_t* p = in.take(entrySize);
      // Palette entries are stored blue, green, red; the fourth byte of non-core entries is
      // ignored.
      c = Color{p[2], p[1], p[0], 255};
    }
  }
  if (pixelOffset) {
    if (*pixelOffset >= size) return nullptr;
    in.seek(*pixelOffset);
  }

  // Uncompressed pixels must all be in the file before the picture is allocated.
  const std::size_t stride = rowBytes(h.width, bits);
  // Checking before allocating stops a small file from claiming a huge picture. RLE pixels are
  // read as they arrive, so they need no such check.
  if (!rle && stride * std::size_t(height) > in.remaining()) return nullptr;

  try {
    Data rgba = detail::largeBuffer(std::size_t(imageSize.width) * std::size_t(imageSize.height) * 4);
    auto store = [&](std::int64_t row, std::int64_t x, Color c) {
      // `row` counts rows in file order. A bottom-up file stores the last row first, so row 0 of a
      // 4-row bottom-up file lands at y 3.
      const std::int64_t y = topDown ? row : height - 1 - row;
      std::uint8_t* d = rgba.data() + (std::size_t(y) * std::size_t(imageSize.width) + std::size_t(x)) * 4;
      d[0] = c.r, d[1] = c.g, d[2] = c.b, d[3] = c.a;
    };
    // Indices past the end of the palette read as opaque black.
    auto paletteColor = [&](std::size_t index) { return index < palette.size() ? palette[index] : Color{0, 0, 0, 255}; };
    bool alphaUsed = false;
    if (rle) {
      // Skipped pixels show index 0, the background the format's own renderer leaves there.
      const Color background = paletteColor(0);
      for (std::size_t i = 0; i < rgba.size(); i += 4)
        rgba[i] = background.r, rgba[i + 1] = background.g, rgba[i + 2] = background.b, rgba[i + 3] = background.a;
      decodeRLE(in, h.compression == kRLE4, imageSize.width, imageSize.height,
                [&](std::int64_t x, std::int64_t row, std::uint8_t index) { store(row, x, paletteColor(index)); });
    } else {
      const std::uint8_t* pixels = in.take(stride * std::size_t(height));
      // Without bit fields, 32-bit pixels are B, G, R, A bytes and 16-bit pixels are 5-5-5 with no
      // alpha.
      std::uint32_t defaultMasks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
      if (bits == 16) defaultMasks[0] = 0x7C00, defaultMasks[1] = 0x03E0, defaultMasks[2] = 0x001F, defaultMasks[3] = 0;
      const std::uint32_t* masks = fields ? h.masks : defaultMasks;
      const Channel r = Channel::of(masks[0]), g = Channel::of(masks[1]), b = Channel::of(masks[2]),
                    a = Channel::of(masks[3]);
      for (std::int64_t row = 0; row < height; ++row) {
        const std::uint8_t* p = pixels + std::size_t(row) * stride;
        for (std::int64_t x = 0; x < h.width; ++x) {
          Color c;
          switch (bits) {
            case 1: case 2: case 4: case 8: {
              const std::uint64_t bit = std::uint64_t(x) * bits;
              // Pixels are packed from each byte's high bit. At 4 bits, x 3 starts at bit 12, so
              // its index is the low nibble of byte 1: the shift is 8 - 4 - 4 = 0.
              const std::uint32_t index = (p[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
              c = paletteColor(index);
              break;
            }
            case 24: c = Color{p[x * 3 + 2], p[x * 3 + 1], p[x * 3], 255}; break;
            default: {
              const std::uint32_t v = bits == 16 ? std::uint32_t(p[x * 2] | p[x * 2 + 1] << 8)
                                                 : std::uint32_t(p[x * 4]) | std::uint32_t(p[x * 4 + 1]) << 8 |
                                                       std::uint32_t(p[x * 4 + 2]) << 16 |
                                                       std::uint32_t(p[x * 4 + 3]) << 24;
              // Colour channels missing from the masks read as 0, and a missing alpha reads as
              // opaque.
              c = Color{r.extract(v, 0), g.extract(v, 0), b.extract(v, 0), a.extract(v, 255)};
              // A single nonzero alpha anywhere in the picture marks alpha as in use.
              if (a.mask && c.a) alphaUsed = true;
            }
          }
          store(row, x, c);
        }
      }
      // 32-bit pixels whose alpha is zero everywhere come from writers that leave it unused
      // (most plain 32-bit files and icons): the picture is opaque, as every viewer shows it.
      if (bits == 32 && !alphaUsed)
        for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
      // The AND mask applies unless the 32-bit alpha is in use. Each set bit makes its pixel fully
      // transparent. A mask missing from the data leaves the picture as decoded.
      if (icon && !(bits == 32 && alphaUsed)) {
        const std::size_t maskStride = rowBytes(h.width, 1);
        if (maskStride * std::size_t(height) <= in.remaining()) {
          const std::uint8_t* mask = in.take(maskStride * std::size_t(height));
          for (std::int64_t row = 0; row < height; ++row)
            for (std::int64_t x = 0; x < h.width; ++x)
              if (mask[std::size_t(row) * maskStride + std::size_t(x / 8)] & (0x80 >> (x % 8))) {
                const std::int64_t y = topDown ? row : height - 1 - row;
                rgba[(std::size_t(y) * std::size_t(imageSize.width) + std::size_t(x)) * 4 + 3] = 0;
              }
        }
      }
    }
    return makeImage(imageSize, std::move(rgba));
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

}  // namespace

// Reads the 14-byte file header ('BM', with the pixel offset at byte 10) and decodes the DIB after
// it. The data must hold at least that header plus a header size.
ImagePtr decodeBMP(const std::uint8_t* bytes, std::size_t size) {
  constexpr std::size_t kFileHeaderSize = 14;
  if (size < kFileHeaderSize + 4 || bytes[0] != 'B' || bytes[1] != 'M') return nullptr;
  ByteReader header(bytes, size);
  header.skip(10);
  const std::uint32_t offset = header.le32();
  std::optional<std::size_t> pixelOffset;
  // An offset inside the headers is a writer's mistake: the pixels then follow the palette.
  if (offset >= kFileHeaderSize + kCoreHeaderSize && offset < size) pixelOffset = offset - kFileHeaderSize;
  return decodeBitmap(bytes + kFileHeaderSize, size - kFileHeaderSize, pixelOffset, false);
}

// ICO entries have no file header, so the pixels are taken from right after the palette.
ImagePtr decodeDIB(const std::uint8_t* bytes, std::size_t size, bool icon) {
  return decodeBitmap(bytes, size, std::nullopt, icon);
}

// Writes a 32-bit bit-field BMP with a V4 sRGB header and bottom-up rows, keeping alpha. Returns
// none when the file would exceed the 32-bit file size field.
std::optional<Data> encodeBMP(const Image& image) {
  constexpr std::uint32_t kFileHeaderSize = 14;
  constexpr std::uint32_t kSRGBSpace = 0x73524742;  // 'sRGB'
  const std::uint64_t pixelBytes = std::uint64_t(image.width()) * std::uint64_t(image.height()) * 4;
  const std::uint64_t fileSize = kFileHeaderSize + kV4HeaderSize + pixelBytes;
  if (fileSize > 0xFFFFFFFFu) return std::nullopt;
  try {
    Data out;
    out.reserve(std::size_t(fileSize));
    putBytes(out, "BM");
    putLE32(out, std::uint32_t(fileSize));
    putLE32(out, 0);
    putLE32(out, kFileHeaderSize + kV4HeaderSize);
    putLE32(out, kV4HeaderSize);
    putLE32(out, std::uint32_t(image.width()));
    putLE32(out, std::uint32_t(image.height()));  // positive: bottom-up
    putLE16(out, 1);
    putLE16(out, 32);
    putLE32(out, kBitFields);
    putLE32(out, std::uint32_t(pixelBytes));
    putLE32(out, 2835);  // 72 dpi
    putLE32(out, 2835);
    putLE32(out, 0);
    putLE32(out, 0);
    for (std::uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) putLE32(out, mask);
    putLE32(out, kSRGBSpace);
    // The 36 bytes of endpoints and 12 of gamma complete the 108-byte V4 header.
    out.resize(out.size() + 36 + 12, 0);  // endpoints and gamma, unused with sRGB
    for (std::int32_t y = image.height() - 1; y >= 0; --y) {
      const std::uint8_t* p = image.bytes() + std::size_t(y) * image.stride();
      // Reorders RGBA into B, G, R, A, the byte order that the masks above describe in
      // little-endian words.
      for (std::int32_t x = 0; x < image.width(); ++x, p += 4) out.insert(out.end(), {p[2], p[1], p[0], p[3]});
    }
    return out;
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return std::nullopt;
  }
}

}  // namespace vl::codecs
