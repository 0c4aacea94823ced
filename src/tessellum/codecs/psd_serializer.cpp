/*
 * Reads and writes layered Photoshop documents: 8-bit RGB or grayscale documents are read, and
 * every document is written as 8-bit RGB with alpha. readDocument checks the header, reads every
 * layer record with readLayerRecord, then checks each layer's channel data with channelCanFill and
 * decodes it with readChannel into a Planes buffer clipped to the canvas, which becomes a tile
 * table. When that yields no layer, it reads the planar merged image instead, raw or PackBits.
 * writeDocument stores each layer as full-canvas PackBits channels with a Pascal and a Unicode
 * name, then the composite matted against white. The public entry points wrap both directions in a
 * catch for std::bad_alloc.
 */
#include "tessellum/codecs/psd_serializer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <zlib.h>

#include "tessellum/codecs/formats.h"
#include "tessellum/core/blend.h"
#include "tessellum/core/image_codecs.h"

namespace vl {

namespace {

using codecs::ByteReader;
using codecs::putBE16;
using codecs::putBE32;
using codecs::putBytes;

// Header colour-mode numbers; documents in any other mode are refused.
constexpr std::uint16_t kModeGrayscale = 1;
constexpr std::uint16_t kModeRGB = 3;
// Bounds both the header's channel count and each layer record's channel count, so a record's
// channel list never holds more than 56 entries.
constexpr std::uint16_t kMaxChannels = 56;
// The largest layer side the format allows (layers may reach beyond the document).
constexpr std::int64_t kMaxLayerSide = 30000;
// Channel id for transparency; colour channels are 0 upward and ids below -1 are masks.
constexpr std::int16_t kAlphaChannel = -1;
// Compression codes found in the first two bytes of each channel's data.
constexpr std::uint16_t kRaw = 0;
constexpr std::uint16_t kPackBits = 1;
constexpr std::uint16_t kZip = 2;
constexpr std::uint16_t kZipPredicted = 3;
// Bit of a layer record's flags byte; read into LayerInfo::hidden and written for layers that are
// not visible.
constexpr std::uint8_t kHiddenFlag = 0x02;

// Our blend-mode numbers and the document's keys.
constexpr std::array<std::pair<std::int32_t, const char*>, 18> kBlendKeys{{
    {0, "norm"}, {1, "mul "}, {2, "scrn"}, {3, "over"}, {4, "dark"}, {5, "lite"}, {6, "div "}, {7, "idiv"},
    {8, "sLit"}, {9, "hLit"}, {10, "diff"}, {11, "smud"}, {12, "hue "}, {13, "sat "}, {14, "colr"}, {15, "lum "},
    {26, "lbrn"}, {27, "lddg"},
}};

// Linear search of the table for a 4-byte key; an unknown key gives 0, so such a layer still
// loads, blended as normal.
std::int32_t blendModeForKey(const std::uint8_t* key) {
  for (const auto& [mode, name] : kBlendKeys)
    if (std::memcmp(key, name, 4) == 0) return mode;
  return 0;
}

// The reverse lookup; a mode missing from the table, such as 16, is written as "norm".
const char* keyForBlendMode(std::int32_t mode) {
  for (const auto& [m, name] : kBlendKeys)
    if (m == mode) return name;
  return "norm";
}

// PackBits: a count byte n, then n + 1 literal bytes (n >= 0) or one byte repeated 1 - n times
// (n < 0; -128 is a no-op). False when the input ends early or overruns the row.
bool unpackBits(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize) {
  // `i` walks the input and `o` the output; the loop stops as soon as the row is full, so input
  // bytes left after that are ignored.
  std::size_t i = 0, o = 0;
  while (o < outSize) {
    if (i >= inSize) return false;
    const auto n = std::int8_t(in[i++]);
    if (n >= 0) {
      const std::size_t count = std::size_t(n) + 1;
      // Both tests compare against what is left rather than adding to `i` or `o`, so they cannot
      // overflow. Example: n = 2 copies the next 3 bytes.
      if (count > inSize - i || count > outSize - o) return false;
      std::memcpy(out + o, in + i, count);
      i += count, o += count;
    } else if (n != -128) {
      // Example: n = -3 gives count 4, the next byte written four times; -128 uses up only its
      // count byte.
      const std::size_t count = std::size_t(1 - n);
      if (i >= inSize || count > outSize - o) return false;
      std::memset(out + o, in[i++], count);
      o += count;
    }
  }
  return true;
}

// Greedy encoder that appends to `out`; every packet covers between 1 and 128 input bytes.
void packBits(const std::uint8_t* in, std::size_t size, Data& out) {
  std::size_t i = 0;
  while (i < size) {
    std::size_t run = 1;
    while (i + run < size && run < 128 && in[i + run] == in[i]) ++run;
    if (run >= 2) {
      // 257 - run is the int8 value 1 - run: a run of 2 becomes 255 (-1), a run of 128 becomes 129
      // (-127).
      out.push_back(std::uint8_t(257 - run));
      out.push_back(in[i]);
      i += run;
      continue;
    }
    // A literal stops before two equal bytes so that they can start a run. Example: "ABCC" gives
    // count 1 with "AB", then count 255 with "C".
    std::size_t literal = 1;
    while (i + literal < size && literal < 128 &&
           !(i + literal + 1 < size && in[i + literal] == in[i + literal + 1]))
      ++literal;
    out.push_back(std::uint8_t(literal - 1));
    out.insert(out.end(), in + i, in + i + literal);
    i += literal;
  }
}

// One channel's rows (`width` bytes each) decoded from its data (compression code first: raw,
// PackBits, or zip with or without row prediction). `sink(row, bytes)` receives each row. False on
// any fault or an unknown compression.
template <typename Sink>
bool readChannel(const std::uint8_t* data, std::size_t size, std::int64_t width, std::int64_t height, Sink&& sink) {
  // The compression code comes first; the payload starts right after it.
  ByteReader in(data, size);
  const std::uint16_t compression = in.be16();
  if (in.failed()) return false;
  // Reused for every zip and PackBits row; raw rows go to the sink straight from the input.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
  if (compression == kRaw) {
    for (std::int64_t y = 0; y < height; ++y) {
      // A null from take means the rows ran out, and the decode fails.
      const std::uint8_t* p = in.take(std::uint64_t(width));
      if (!p) return false;
      sink(y, p);
    }
    return true;
  }
  if (compression == kZip || compression == kZipPredicted) {
    // Inflated one row at a time, so a huge layer never needs more than a row of memory.
    z_stream zip{};
    if (inflateInit(&zip) != Z_OK) return false;
    // Ends the zip stream on every return path below, including the early failures.
    struct End {
      z_stream* zip;
      ~End() { inflateEnd(zip); }
    } end{&zip};
    zip.next_in = const_cast<Bytef*>(data + in.offset());
    // avail_in is a uInt, so input beyond its largest value is never offered to zlib.
    zip.avail_in = uInt(std::min<std::size_t>(in.remaining(), std::numeric_limits<uInt>::max()));
    for (std::int64_t y = 0; y < height; ++y) {
      zip.next_out = row.data();
      zip.avail_out = uInt(row.size());
      // Fails when the stream ends before the row is full, on any zlib error, or when zlib makes
      // no progress with all input used. Compressed bytes after the last row are ignored.
      while (zip.avail_out > 0) {
        const int status = inflate(&zip, Z_NO_FLUSH);
        if (status == Z_STREAM_END && zip.avail_out > 0) return false;
        if (status != Z_OK && status != Z_STREAM_END) return false;
        if (status == Z_OK && zip.avail_in == 0 && zip.avail_out > 0) return false;
      }
      // Predicted rows store each byte as its difference from the left neighbour; a running sum
      // modulo 256 restores it. Example: 10, 5, 250 become 10, 15, 9.
      if (compression == kZipPredicted)
        for (std::size_t x = 1; x < row.size(); ++x) row[x] = std::uint8_t(row[x] + row[x - 1]);
      sink(y, row.data());
    }
    return true;
  }
  if (compression != kPackBits) return false;
  // A table of `height` big-endian 16-bit packed lengths precedes the rows, which follow in order.
  const std::uint8_t* counts = in.take(std::uint64_t(height) * 2);
  if (!counts) return false;
  for (std::int64_t y = 0; y < height; ++y) {
    const std::size_t length = std::size_t(counts[y * 2] << 8 | counts[y * 2 + 1]);
    const std::uint8_t* packed = in.take(length);
    // Each row must unpack to exactly `width` bytes.
    if (!packed || !unpackBits(packed, length, row.data(), row.size())) return false;
    sink(y, row.data());
  }
  return true;
}

// UTF-16BE code units to UTF-8; unpaired surrogates become U+FFFD.
std::string utf8FromUTF16(const std::vector<std::uint16_t>& units) {
  // Turns each code point into one to four UTF-8 bytes; trailing NUL characters are then removed
  // from the result.
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t c = units[i];
    // A high surrogate directly followed by a low one forms one code point: D800 then DC00 gives
    // 0x10000.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000)
      c = 0xFFFD;
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6), out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18), out += char(0x80 | ((c >> 12) & 0x3F)), out += char(0x80 | ((c >> 6) & 0x3F)),
          out += char(0x80 | (c & 0x3F));
    }
  }
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

// UTF-8 to UTF-16 code units; malformed bytes become U+FFFD.
std::vector<std::uint16_t> utf16FromUTF8(const std::string& text) {
  // Lead bytes set the sequence length; a byte that cannot start one, or a sequence cut off by the
  // end, gives U+FFFD and advances one byte.
  std::vector<std::uint16_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = std::uint8_t(text[i]);
    std::uint32_t c = 0xFFFD;
    // 0xxxxxxx is 1 byte, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is 4; continuation bytes and
    // 0xF8 upward give 0.
    std::size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
      ++i;
    } else {
      // Keeps the lead byte's payload bits: mask 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4.
      c = length == 1 ? b : b & (0xFF >> (length + 1));
      for (std::size_t k = 1; k < length; ++k) c = c << 6 | (std::uint8_t(text[i + k]) & 0x3F);
      i += length;
    }
    // Code points above the basic plane become a surrogate pair: 0x10000 gives D800, DC00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(std::uint16_t(0xD800 + (c >> 10)));
      out.push_back(std::uint16_t(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(std::uint16_t(c));
    }
  }
  return out;
}

// One channel entry of a layer record; its `length` bytes of data follow all the records, in
// record order.
struct ChannelInfo {
  std::int16_t id;
  std::uint64_t length;
};

// Layer bounds are read as signed 32-bit values and kept in 64 bits, so right - left cannot
// overflow. Opacity stays 0...255; groupMarker records produce no layer.
struct LayerInfo {
  std::int64_t top = 0, left = 0, bottom = 0, right = 0;
  std::vector<ChannelInfo> channels;
  std::int32_t blendMode = 0;
  std::uint8_t opacity = 255;
  bool hidden = false;
  bool groupMarker = false;
  std::string name;
};

bool readLayerRecord(ByteReader& in, LayerInfo& layer) {
  layer.top = std::int32_t(in.be32()), layer.left = std::int32_t(in.be32());
  layer.bottom = std::int32_t(in.be32()), layer.right = std::int32_t(in.be32());
  const std::uint16_t channelCount = in.be16();
  // The count is checked before the loop, so a bad count cannot grow `channels` past kMaxChannels.
  if (in.failed() || channelCount > kMaxChannels) return false;
  for (std::uint16_t c = 0; c < channelCount; ++c) {
    const auto id = std::int16_t(in.be16());
    // Lengths are not checked here; each is checked later when its data is taken.
    layer.channels.push_back({id, in.be32()});
  }
  const std::uint8_t* signature = in.take(4);
  const std::uint8_t* key = in.take(4);
  if (!signature || !key || std::memcmp(signature, "8BIM", 4) != 0) return false;
  layer.blendMode = blendModeForKey(key);
  layer.opacity = in.u8();
  // The clipping byte and the byte after the flags are skipped; only the hidden bit of the flags
  // is used.
  in.u8();  // clipping
  layer.hidden = in.u8() & kHiddenFlag;
  in.u8();
  // The extra data gets its own reader bounded to extraLength, so its blocks cannot read past it,
  // and the outer reader skips exactly extraLength however far parsing got.
  const std::uint32_t extraLength = in.be32();
  const std::size_t extraStart = in.offset();
  if (in.failed() || extraLength > in.remaining()) return false;
  ByteReader extra(in.data() + extraStart, extraLength);
  extra.skip(extra.be32());  // layer mask
  extra.skip(extra.be32());  // blending ranges
  // Pascal name, padded so that 1 + length is a multiple of 4: a 5-byte name is followed by 2 pad
  // bytes.
  const std::uint8_t nameLength = extra.u8();
  const std::uint8_t* name = extra.take(nameLength);
  if (name) layer.name.assign(reinterpret_cast<const char*>(name), nameLength);
  extra.skip((4 - (1 + nameLength) % 4) % 4);
  // Additional info blocks, each with a 12-byte header; parsing stops at the first block with an
  // unknown signature or too little data.
  while (!extra.failed() && extra.remaining() >= 12) {
    const std::uint8_t* sig = extra.take(4);
    const std::uint8_t* infoKey = extra.take(4);
    const std::uint32_t length = extra.be32();
    if (extra.failed() || (std::memcmp(sig, "8BIM", 4) != 0 && std::memcmp(sig, "8B64", 4) != 0)) break;
    const std::uint8_t* info = extra.take(length);
    if (!info) break;
    // A Unicode name replaces the Pascal one; the unit count is checked against the bytes present
    // before the vector is allocated.
    if (std::memcmp(infoKey, "luni", 4) == 0) {
      ByteReader text(info, length);
      const std::uint32_t units = text.be32();
      if (units <= text.remaining() / 2) {
        std::vector<std::uint16_t> chars(units);
        for (auto& unit : chars) unit = text.be16();
        layer.name = utf8FromUTF16(chars);
      }
    } else if (std::memcmp(infoKey, "lsct", 4) == 0 || std::memcmp(infoKey, "lsdk", 4) == 0) {
      // Divider types 1 to 3 mark the record as a group marker; any other type leaves it an
      // ordinary layer.
      ByteReader section(info, length);
      const std::uint32_t type = section.be32();
      layer.groupMarker = !section.failed() && type >= 1 && type <= 3;
    }
  }
  in.skip(extraLength);
  return !in.failed();
}

// RGBA of the canvas rectangle `area` from per-channel rows: colour channels by id (one id for
// grey), alpha by -1. Rows and columns outside the area are dropped.
struct Planes {
  Rect area;
  Data rgba;
  bool gray;

  // Copies one decoded row into the RGBA buffer. `x0` and `y` are canvas coordinates of the row's
  // start, and rows outside the area are dropped.
  void store(std::int16_t id, std::int64_t x0, std::int64_t y, const std::uint8_t* row, std::int64_t width) {
    if (y < area.minY() || y >= area.maxY()) return;
    // Range of row indices that land inside the area. Example: area 0...15 across, x0 = -10, width
    // 30 gives from 10, to 25, so bytes 10...24 land on columns 0...14.
    const std::int64_t from = std::max<std::int64_t>(0, area.minX() - x0);
    const std::int64_t to = std::min<std::int64_t>(width, area.maxX() - x0);
    std::uint8_t* line = rgba.data() + std::size_t(y - area.minY()) * std::size_t(area.size.width) * 4;
    for (std::int64_t x = from; x < to; ++x) {
      std::uint8_t* p = line + std::size_t(x0 + x - area.minX()) * 4;
      // Alpha fills byte 3; in grey, channel 0 fills all three colour bytes. Any other id, such as
      // 1 in a grey document, is ignored.
      if (id == kAlphaChannel) p[3] = row[x];
      else if (gray && id == 0) p[0] = p[1] = p[2] = row[x];
      else if (!gray && id >= 0 && id <= 2) p[id] = row[x];
    }
  }

  // A canvas-sized tile table holding the area's pixels; the tiles outside it stay empty.
  TileTablePtr tiles(Size canvasSize) const {
    // The table covers the whole canvas, but only tiles meeting the area are visited; the area
    // lies inside the canvas, so its coordinates are never negative.
    const std::int32_t columns = TileTable::tilesAcross(canvasSize.width), rows = TileTable::tilesAcross(canvasSize.height);
    std::vector<TilePtr> table(std::size_t(columns) * std::size_t(rows));
    for (std::int64_t ty = area.minY() / Tile::kSide; ty * Tile::kSide < area.maxY(); ++ty) {
      for (std::int64_t tx = area.minX() / Tile::kSide; tx * Tile::kSide < area.maxX(); ++tx) {
        const Rect tileRect{{std::int32_t(tx * Tile::kSide), std::int32_t(ty * Tile::kSide)}, {Tile::kSide, Tile::kSide}};
        const Rect part = tileRect.intersect(area);
        auto tile = std::make_shared<Tile>();
        for (std::int64_t y = part.minY(); y < part.maxY(); ++y)
          std::memcpy(tile->row(std::int32_t(y - tileRect.minY())) + (part.minX() - tileRect.minX()) * 4,
                      rgba.data() + (std::size_t(y - area.minY()) * std::size_t(area.size.width) +
                                     std::size_t(part.minX() - area.minX())) * 4,
                      std::size_t(part.size.width) * 4);
        // Fully transparent tiles stay null in the table.
        if (!TileTable::isTransparent(*tile, Tile::kSide, Tile::kSide))
          table[std::size_t(ty) * std::size_t(columns) + std::size_t(tx)] = std::move(tile);
      }
    }
    return TileTable::fromTiles(canvasSize, std::move(table));
  }
};

// Whether a channel's data (compression code first) can decode to `width` × `height` bytes:
// raw rows must all be there, PackBits needs two bytes for every 128 of a row, deflate expands a
// byte to at most 1032. Checked before the pixels are allocated.
bool channelCanFill(const std::uint8_t* data, std::uint64_t size, std::int64_t width, std::int64_t height) {
  // Data shorter than the compression code cannot fill anything.
  if (size < 2) return false;
  const std::uint16_t compression = std::uint16_t(data[0] << 8 | data[1]);
  const std::uint64_t held = size - 2, needed = std::uint64_t(width) * std::uint64_t(height);
  switch (compression) {
    case kRaw: return held >= needed;
    // Each packed row needs its 2-byte count plus at least one 2-byte packet per started 128
    // bytes. Example: width 300 needs 2 + 6 = 8 bytes per row.
    case kPackBits: return held >= std::uint64_t(height) * (2 + 2 * ((std::uint64_t(width) + 127) / 128));
    case kZip:
    // Example: 100 held bytes can cover at most 103200 pixels.
    case kZipPredicted: return held * 1032 >= needed;
    default: return false;
  }
}

// Returns null for any document it cannot read whole; one bad layer rejects the file.
std::shared_ptr<Canvas> readDocument(const std::uint8_t* bytes, std::size_t size) {
  ByteReader in(bytes, size);
  const std::uint8_t* signature = in.take(4);
  // Only version 1 is read; the six reserved bytes after it are skipped.
  if (!signature || std::memcmp(signature, "8BPS", 4) != 0 || in.be16() != 1) return nullptr;
  in.skip(6);
  const std::uint16_t channels = in.be16();
  const std::uint32_t height = in.be32(), width = in.be32();
  const std::uint16_t depth = in.be16(), mode = in.be16();
  // Only 8-bit depth is read.
  if (in.failed() || channels < 1 || channels > kMaxChannels || depth != 8) return nullptr;
  if (mode != kModeRGB && mode != kModeGrayscale) return nullptr;
  // Both sides must be at least 1 and no more than kMaxSide.
  if (width < 1 || height < 1 || width > std::uint32_t(kMaxSide) || height > std::uint32_t(kMaxSide)) return nullptr;
  const bool gray = mode == kModeGrayscale;
  const std::uint16_t colorChannels = gray ? 1 : 3;
  // The document must carry every colour channel of its mode.
  if (channels < colorChannels) return nullptr;
  const Size canvasSize{std::int32_t(width), std::int32_t(height)};
  in.skip(in.be32());  // colour mode data
  in.skip(in.be32());  // image resources
  const std::uint32_t layerSectionLength = in.be32();
  const std::size_t layerSectionStart = in.offset();
  // The layer section must fit in the file.
  if (in.failed() || layerSectionLength > in.remaining()) return nullptr;

  std::vector<Canvas::LayerRecord> records;
  // A section too short for an info length has no layers, so the merged image is read.
  if (layerSectionLength >= 4) {
    ByteReader section(bytes + layerSectionStart, layerSectionLength);
    const std::uint32_t infoLength = section.be32();
    if (infoLength >= 2 && infoLength <= section.remaining()) {
      ByteReader info(section.data() + section.offset(), infoLength);
      const auto count = std::int16_t(info.be16());
      // A negative count means the merged image has alpha; its magnitude is the layer count.
      const int layerCount = count < 0 ? -count : count;
      std::vector<LayerInfo> layers(static_cast<std::size_t>(layerCount));
      // All records come before any channel data, so they are read first.
      for (LayerInfo& layer : layers)
        if (!readLayerRecord(info, layer)) return nullptr;
      for (LayerInfo& layer : layers) {
        // A layer with zero or negative width or height has no pixels but still becomes an empty
        // layer.
        const std::int64_t w = layer.right - layer.left, h = layer.bottom - layer.top;
        const bool hasPixels = w > 0 && h > 0;
        if (hasPixels && (w > kMaxLayerSide || h > kMaxLayerSide)) return nullptr;
        // The origin is clamped so the int32 casts hold, then cut to the canvas. Example: left
        // -50, top 10, 200 × 100 on a 100 × 100 canvas gives (0, 10), 100 × 90.
        const Rect placed = Rect{{std::int32_t(std::clamp<std::int64_t>(layer.left, -kMaxLayerSide, kMaxLayerSide)),
                                  std::int32_t(std::clamp<std::int64_t>(layer.top, -kMaxLayerSide, kMaxLayerSide))},
                                 {std::int32_t(std::max<std::int64_t>(w, 0)), std::int32_t(std::max<std::int64_t>(h, 0))}}
                                .intersect(Rect{{0, 0}, canvasSize});
        const bool visiblePart = hasPixels && !placed.isEmpty() && !layer.groupMarker;
        // The channels this reader decodes must be able to fill the layer before its pixels exist.
        if (visiblePart) {
          // A first pass checks every decoded channel, then seeks back so the decode loop reads
          // the same bytes.
          const std::size_t at = info.offset();
          for (const ChannelInfo& channel : layer.channels) {
            const std::uint8_t* data = info.take(channel.length);
            if (!data) return nullptr;
            if (channel.id >= kAlphaChannel && channel.id < colorChannels && !channelCanFill(data, channel.length, w, h))
              return nullptr;
          }
          info.seek(at);
        }
        // Only the part of the layer on the canvas is kept, in a buffer of that size.
        Planes planes{placed, {}, gray};
        if (visiblePart) {
          // Zero-filled, so colours with no channel stay 0.
          planes.rgba.assign(std::size_t(placed.size.width) * std::size_t(placed.size.height) * 4, 0);
          const bool hasAlpha = std::any_of(layer.channels.begin(), layer.channels.end(),
                                            [](const ChannelInfo& c) { return c.id == kAlphaChannel; });
          // A layer without an alpha channel is fully opaque.
          if (!hasAlpha)
            for (std::size_t i = 3; i < planes.rgba.size(); i += 4) planes.rgba[i] = 255;
        }
        // Every channel is taken, even when skipped, so the reader reaches the next layer's data.
        for (const ChannelInfo& channel : layer.channels) {
          const std::uint8_t* data = info.take(channel.length);
          if (!data) return nullptr;
          // Masks (ids below -1) have their own rectangle; they are not read.
          if (!visiblePart || channel.id < kAlphaChannel || channel.id >= colorChannels) continue;
          // The whole layer is decoded; store drops what falls off the canvas.
          if (!readChannel(data, std::size_t(channel.length), w, h, [&](std::int64_t y, const std::uint8_t* row) {
                planes.store(channel.id, layer.left, layer.top + y, row, w);
              }))
            return nullptr;
        }
        // Group markers have used up their channel data and add no layer.
        if (layer.groupMarker) continue;
        // Opacity 0...255 becomes a percentage: 128 gives 50.2, rounded to 50.
        Layer::Properties properties{layer.name, !layer.hidden, std::round(layer.opacity * 100.0 / 255.0),
                                     layer.blendMode};
        TileTablePtr tiles;
        if (visiblePart) {
          tiles = planes.tiles(canvasSize);
          // The buffer is freed once its pixels are in tiles.
          planes.rgba = Data();
        } else {
          // A layer with nothing on the canvas gets an empty table.
          tiles = TileTable::create(canvasSize);
        }
        if (!tiles) return nullptr;
        records.push_back({std::move(properties), std::move(tiles)});
      }
    }
  }
  if (!records.empty()) {
    // The index of the last record is passed with the layers.
    const auto top = std::int64_t(records.size()) - 1;
    return Canvas::initWithLayers(canvasSize, std::move(records), top);
  }

  // No layers: the merged image, planar, one channel after another.
  in.seek(layerSectionStart + layerSectionLength);
  const std::uint16_t compression = in.be16();
  if (in.failed()) return nullptr;
  // One channel past the colour channels is read as alpha; any further ones are ignored.
  const bool alpha = channels > colorChannels;
  const std::uint16_t used = colorChannels + (alpha ? 1 : 0);
  // The pixels must be in the file before the picture is allocated: every raw plane, or every
  // packed row long enough to fill its width.
  if (compression == kRaw) {
    // Raw planes must all be present.
    if (std::uint64_t(width) * height * used > in.remaining()) return nullptr;
  } else if (compression == kPackBits) {
    ByteReader check(in.data() + in.offset(), in.remaining());
    // The count table covers every header channel, including ones not decoded, so the rows start
    // after all of it.
    const std::uint8_t* counts = check.take(std::uint64_t(channels) * height * 2);
    if (!counts) return nullptr;
    // Same row minimum as channelCanFill: 2 bytes per started 128 pixels.
    const std::size_t shortest = 2 * ((std::size_t(width) + 127) / 128);
    std::uint64_t packed = 0;
    for (std::size_t k = 0; k < std::size_t(used) * height; ++k) {
      const std::size_t length = std::size_t(counts[k * 2] << 8 | counts[k * 2 + 1]);
      if (length < shortest) return nullptr;
      packed += length;
    }
    if (packed > check.remaining()) return nullptr;
  } else {
    return nullptr;
  }
  // Starts opaque, so a document without alpha stays opaque.
  Planes planes{Rect{{0, 0}, canvasSize}, Data(std::size_t(width) * height * 4, 255), gray};
  if (compression == kRaw) {
    for (std::uint16_t c = 0; c < used; ++c) {
      const std::uint8_t* plane = in.take(std::uint64_t(width) * height);
      if (!plane) return nullptr;
      const std::int16_t id = c < colorChannels ? std::int16_t(c) : kAlphaChannel;
      for (std::uint32_t y = 0; y < height; ++y) planes.store(id, 0, y, plane + std::size_t(y) * width, width);
    }
  } else if (compression == kPackBits) {
    // The whole count table is consumed before the first row.
    const std::uint8_t* counts = in.take(std::uint64_t(channels) * height * 2);
    if (!counts) return nullptr;
    std::vector<std::uint8_t> row(width);
    for (std::uint16_t c = 0; c < used; ++c) {
      const std::int16_t id = c < colorChannels ? std::int16_t(c) : kAlphaChannel;
      for (std::uint32_t y = 0; y < height; ++y) {
        // The table is channel-major: channel c's row y is entry c × height + y.
        const std::size_t k = std::size_t(c) * height + y;
        const std::size_t length = std::size_t(counts[k * 2] << 8 | counts[k * 2 + 1]);
        const std::uint8_t* packed = in.take(length);
        if (!packed || !unpackBits(packed, length, row.data(), row.size())) return nullptr;
        planes.store(id, 0, y, row.data(), width);
      }
    }
  } else {
    return nullptr;
  }
  auto image = codecs::makeImage(canvasSize, std::move(planes.rgba));
  return image ? Canvas::initWithBitmapImage(*image) : nullptr;
}

// One channel of `image` (0...3 = R, G, B, A) packed row by row: the row byte counts, then rows.
void appendPackedChannel(const Image& image, int channel, std::vector<std::uint16_t>& counts, Data& rows) {
  // Picks one byte of each 4-byte pixel into `plain`, then packs it and records the packed length
  // of the row.
  std::vector<std::uint8_t> plain(std::size_t(image.width()));
  for (std::int32_t y = 0; y < image.height(); ++y) {
    const std::uint8_t* p = image.bytes() + std::size_t(y) * image.stride() + channel;
    for (std::int32_t x = 0; x < image.width(); ++x) plain[std::size_t(x)] = p[std::size_t(x) * 4];
    const std::size_t before = rows.size();
    packBits(plain.data(), plain.size(), rows);
    counts.push_back(std::uint16_t(rows.size() - before));
  }
}

// Writes a length byte and up to 255 bytes of name, padded so that 1 + length is a multiple of 4.
void appendPascalName(const std::string& name, Data& out) {
  // At most 255 bytes, cut at a character boundary; the full name goes in the Unicode record.
  std::size_t length = std::min<std::size_t>(name.size(), 255);
  while (length > 0 && length < name.size() && (std::uint8_t(name[length]) & 0xC0) == 0x80) --length;
  out.push_back(std::uint8_t(length));
  out.insert(out.end(), name.begin(), name.begin() + std::ptrdiff_t(length));
  while ((1 + length) % 4) out.push_back(0), ++length;
}

// Returns nothing when the canvas cannot be flattened, a layer cannot give pixels, or the section
// outgrows 32 bits.
std::optional<Data> writeDocument(const Canvas& canvas) {
  const Size size = canvas.size();
  const auto merged = canvas.createImageRep();
  if (!merged) return std::nullopt;
  const auto layers = canvas.layers();
  // The count must fit in a negative int16.
  if (layers.size() > 0x7FFF) return std::nullopt;
  Data out;
  putBytes(out, "8BPS");
  putBE16(out, 1);
  out.resize(out.size() + 6, 0);
  // Four channels: RGB plus alpha, 8 bits each, 6 reserved bytes before them.
  putBE16(out, 4);
  putBE32(out, std::uint32_t(size.height));
  putBE32(out, std::uint32_t(size.width));
  putBE16(out, 8);
  putBE16(out, kModeRGB);
  putBE32(out, 0);  // colour mode data
  putBE32(out, 0);  // image resources

  Data records, channelData;
  putBE16(records, std::uint16_t(-std::int16_t(layers.size())));  // negative: the merged image has alpha
  // Each pair maps a channel id to its byte in an RGBA pixel; alpha is written first.
  constexpr std::array<std::pair<std::int16_t, int>, 4> kChannels{{{kAlphaChannel, 3}, {0, 0}, {1, 1}, {2, 2}}};
  for (const auto& layer : layers) {
    // Every layer is stored at canvas size, which is why its bounds are 0, 0, height, width.
    const auto pixels = layer->createQuickImage();
    if (!pixels) return std::nullopt;
    std::array<std::uint32_t, 4> lengths{};
    for (std::size_t c = 0; c < kChannels.size(); ++c) {
      std::vector<std::uint16_t> counts;
      Data rows;
      appendPackedChannel(*pixels, kChannels[c].second, counts, rows);
      const std::size_t start = channelData.size();
      putBE16(channelData, kPackBits);
      for (std::uint16_t n : counts) putBE16(channelData, n);
      channelData.insert(channelData.end(), rows.begin(), rows.end());
      // The stored length counts the compression code and the row counts as well as the rows.
      lengths[c] = std::uint32_t(channelData.size() - start);
    }
    putBE32(records, 0);
    putBE32(records, 0);
    putBE32(records, std::uint32_t(size.height));
    putBE32(records, std::uint32_t(size.width));
    putBE16(records, kChannels.size());
    for (std::size_t c = 0; c < kChannels.size(); ++c) {
      putBE16(records, std::uint16_t(kChannels[c].first));
      putBE32(records, lengths[c]);
    }
    putBytes(records, "8BIM");
    putBytes(records, std::string_view(keyForBlendMode(layer->blendMode()), 4));
    // Percent to 0...255: 50 gives 127.5, rounded to 128.
    records.push_back(std::uint8_t(std::lround(std::clamp(layer->opacity(), 0.0, 100.0) * 255.0 / 100.0)));
    records.push_back(0);  // clipping: base
    records.push_back(layer->visible() ? 0 : kHiddenFlag);
    // Filler byte after the flags.
    records.push_back(0);
    Data extra;
    putBE32(extra, 0);  // no layer mask
    putBE32(extra, 0);  // no blending ranges
    appendPascalName(layer->name(), extra);
    const auto units = utf16FromUTF8(layer->name());
    Data unicode;
    putBE32(unicode, std::uint32_t(units.size()));
    for (std::uint16_t unit : units) putBE16(unicode, unit);
    while (unicode.size() % 4) unicode.push_back(0);
    putBytes(extra, "8BIMluni");
    putBE32(extra, std::uint32_t(unicode.size()));
    extra.insert(extra.end(), unicode.begin(), unicode.end());
    putBE32(records, std::uint32_t(extra.size()));
    records.insert(records.end(), extra.begin(), extra.end());
  }
  Data layerInfo = std::move(records);
  layerInfo.insert(layerInfo.end(), channelData.begin(), channelData.end());
  while (layerInfo.size() % 4) layerInfo.push_back(0);
  // The section holds its info length field, the info and the 4-byte global mask length.
  const std::uint64_t sectionLength = 4 + std::uint64_t(layerInfo.size()) + 4;
  if (sectionLength > 0xFFFFFFFFu) return std::nullopt;
  putBE32(out, std::uint32_t(sectionLength));
  putBE32(out, std::uint32_t(layerInfo.size()));
  out.insert(out.end(), layerInfo.begin(), layerInfo.end());
  putBE32(out, 0);  // global layer mask

  // The merged image of a layered document is stored matted against white, as readers expect
  // (they divide the white back out using its alpha).
  Data matted = merged->data();
  for (std::size_t i = 0; i < matted.size(); i += 4) {
    const unsigned a = matted[i + 3];
    // Each colour becomes (c·a + 255·(255 − a) + 127) / 255: a = 0 gives white, a = 255 leaves c
    // unchanged, c = 0 with a = 128 gives 127.
    for (int c = 0; c < 3; ++c) matted[i + c] = std::uint8_t((matted[i + c] * a + 255 * (255 - a) + 127) / 255);
  }
  const Image composite(size, std::move(matted));
  // The composite's counts for all four channels come before any of its rows.
  putBE16(out, kPackBits);
  std::vector<std::uint16_t> counts;
  Data rows;
  for (int channel = 0; channel < 4; ++channel) appendPackedChannel(composite, channel, counts, rows);
  for (std::uint16_t n : counts) putBE16(out, n);
  out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

}  // namespace

// An allocation failure is reported and read as no canvas.
std::shared_ptr<Canvas> PSDSerializer::canvasWithData(const std::uint8_t* bytes, std::size_t size) {
  try {
    return readDocument(bytes, size);
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

std::shared_ptr<Canvas> PSDSerializer::canvasWithURL(const std::filesystem::path& path) {
  // The file is read only up to kMaxImportFileBytes; a failed read gives null.
  const auto bytes = readFileBounded(path, kMaxImportFileBytes);
  return bytes ? canvasWithData(bytes->data(), bytes->size()) : nullptr;
}

std::optional<Data> PSDSerializer::dataWithCanvas(const Canvas& canvas) {
  try {
    return writeDocument(canvas);
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return std::nullopt;
  }
}

}  // namespace vl
