// ICO containers, read and written here: the reader picks the largest entry (more bits first on a
// tie) and decodes its PNG or DIB payload; the writer stores one PNG-compressed entry.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tessellum/codecs/formats.h"

namespace vl::codecs {

namespace {
// The header is three 16-bit fields (reserved, type, count) and each directory entry takes 16
// bytes; the reader checks these sizes and the writer emits them.
constexpr std::size_t kIconHeaderSize = 6;
constexpr std::size_t kIconEntrySize = 16;
// A directory entry stores each side in one byte, with 0 meaning 256, so the writer fits pictures
// within this side.
constexpr std::int32_t kMaxIconSide = 256;
constexpr std::uint8_t kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
}  // namespace

ImagePtr decodeICO(const std::uint8_t* bytes, std::size_t size) {
  ByteReader in(bytes, size);
  const std::uint16_t reserved = in.le16(), type = in.le16(), count = in.le16();
  if (in.failed() || reserved != 0 || (type != 1 && type != 2) || count == 0) return nullptr;
  // The whole directory must fit in the rest of the file, so a count of 1000 (16000 bytes) in a
  // 100-byte file fails before any entry is read.
  if (std::size_t(count) * kIconEntrySize > in.remaining()) return nullptr;
  struct Entry {
    std::int64_t area;
    std::uint16_t bits;
    std::uint32_t size, offset;
  };
  std::vector<Entry> entries;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t w = in.u8(), h = in.u8();
    in.skip(4);  // colour count, reserved, planes (or hot spot)
    std::uint16_t bits = in.le16();
    const std::uint32_t length = in.le32(), offset = in.le32();
    // Dropping entries that start at or past the end keeps size - offset above zero for every kept
    // entry; empty payloads are dropped too.
    if (offset >= size || length == 0) continue;
    // A PNG payload is ranked as 32 bits, whatever bit count its entry claims.
    if (size - offset >= 8 && std::memcmp(bytes + offset, kPNGSignature, 8) == 0) bits = 32;
    // A width of 0 and a height of 16 give 256 × 16 = 4096.
    entries.push_back({std::int64_t(w ? w : 256) * (h ? h : 256), bits, length, offset});
  }
  // Largest area first, then more bits; the sort is stable, so entries equal in both keep
  // directory order. 16×16 at 32 bits, 32×32 at 8 and 32×32 at 32 come out as 32×32/32, 32×32/8,
  // 16×16/32.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.area != b.area ? a.area > b.area : a.bits > b.bits;
  });
  for (const Entry& e : entries) {
    // An offset of 100 with a claimed length of 5000 in a 1000-byte file gives 900.
    const std::size_t length = std::size_t(std::min<std::uint64_t>(e.size, size - e.offset));
    const std::uint8_t* payload = bytes + e.offset;
    ImagePtr image = length >= 8 && std::memcmp(payload, kPNGSignature, 8) == 0 ? decodePNG(payload, length)
                                                                                : decodeDIB(payload, length, true);
    // An entry that fails to decode falls through to the next-best one.
    if (image) return image;
  }
  return nullptr;
}

std::optional<Data> encodeICO(const Image& image) {
  ImagePtr fitted;
  const Image* source = &image;
  if (image.width() > kMaxIconSide || image.height() > kMaxIconSide) {
    // A 512 × 128 picture gives scale 0.5 and 256 × 64; the clamp keeps a 1000 × 1 picture at 1
    // high instead of lround(0.256) = 0.
    const double scale = std::min(double(kMaxIconSide) / image.width(), double(kMaxIconSide) / image.height());
    const Size target{std::clamp(std::int32_t(std::lround(image.width() * scale)), 1, kMaxIconSide),
                      std::clamp(std::int32_t(std::lround(image.height() * scale)), 1, kMaxIconSide)};
    // fitted owns the scaled picture for as long as source points into it.
    fitted = scaledByAreaAverage(image, target);
    if (!fitted) return std::nullopt;
    source = fitted.get();
  }
  const auto png = encodePNG(*source, 9, PngColours::rgba);  // icon readers expect 32-bit entries
  if (!png) return std::nullopt;
  try {
    Data out;
    out.reserve(kIconHeaderSize + kIconEntrySize + png->size());
    putLE16(out, 0);
    putLE16(out, 1);  // icon
    putLE16(out, 1);  // one entry
    // Sides are at most 256 here, so 256 is written as 0 and every other side fits the byte.
    out.push_back(std::uint8_t(source->width() == kMaxIconSide ? 0 : source->width()));
    out.push_back(std::uint8_t(source->height() == kMaxIconSide ? 0 : source->height()));
    out.push_back(0);  // no palette
    out.push_back(0);
    putLE16(out, 1);   // planes
    putLE16(out, 32);  // bits per pixel
    putLE32(out, std::uint32_t(png->size()));
    // Offset 22: the payload follows the single directory entry.
    putLE32(out, std::uint32_t(kIconHeaderSize + kIconEntrySize));
    out.insert(out.end(), png->begin(), png->end());
    return out;
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return std::nullopt;
  }
}

}  // namespace vl::codecs
