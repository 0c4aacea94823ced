// PNG: read through libpng, written here (the chunks by hand, the image data deflated by
// libdeflate, several times faster than zlib at the same ratio). libpng reports errors by longjmp
// back to the setjmp of the function that called it, so the functions holding a setjmp
// (readHeader, readRows) keep no C++ object with a destructor and touch only plain C state; C++
// objects live in their callers.
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/log.h"
#include "tessellum/codecs/formats.h"
#include "tessellum/core/huge_pages.h"

namespace vl::codecs {

namespace {

struct PngSource {
  const std::uint8_t* bytes;
  std::size_t size;
  std::size_t offset;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (count > source->size - source->offset) png_error(png, "truncated");
  std::memcpy(out, source->bytes + source->offset, count);
  source->offset += count;
}

void quietWarning(png_structp, png_const_charp) {}
// libpng's own handler would print to stderr first; ours only jumps back to the pending setjmp.
[[noreturn]] void jumpBack(png_structp png, png_const_charp) { png_longjmp(png, 1); }

struct PngRead {
  png_structp png;
  png_infop info;
  PngSource source;
  png_uint_32 width;
  png_uint_32 height;
  std::size_t fileRowBytes;  // one row as the file stores it, before the transformations
};

// Reads up to the first image data and sets the transformations to RGBA8. Holds the setjmp.
bool readHeader(PngRead* read) {
  if (setjmp(png_jmpbuf(read->png))) return false;
  png_set_read_fn(read->png, &read->source, readFromMemory);
  // Sides above kMaxSide are refused by libpng itself while it reads the header.
  png_set_user_limits(read->png, kMaxSide, kMaxSide);
  png_set_chunk_malloc_max(read->png, 8u << 20);
  png_read_info(read->png, read->info);
  int depth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(read->png, read->info, &read->width, &read->height, &depth, &colorType, &interlace, nullptr,
               nullptr);
  read->fileRowBytes = png_get_rowbytes(read->png, read->info);
  png_set_expand(read->png);  // palette -> RGB, low-bit grey -> 8 bits, tRNS -> alpha
  if (depth == 16) png_set_scale_16(read->png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(read->png);
  png_set_add_alpha(read->png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(read->png);
  png_read_update_info(read->png, read->info);
  return png_get_rowbytes(read->png, read->info) == std::size_t(read->width) * 4;
}

// Decodes every row into `rows`. Holds the setjmp.
bool readRows(PngRead* read, png_bytepp rows) {
  if (setjmp(png_jmpbuf(read->png))) return false;
  png_read_image(read->png, rows);
  return true;
}

// What a walk over the chunk headers tells before libpng reads anything.
struct ChunkScan {
  bool fits = true;             // every chunk up to the end of the image data lies inside the file
  std::uint64_t imageDataBytes = 0;  // the bytes of all IDAT chunks
};

// Walks the chunks up to the end of the image data (the chunks after it are never read). libpng
// allocates an ancillary chunk's declared length before it reads the chunk and only warns about
// its own size limit for such chunks, so a length field alone could cost gigabytes: any chunk
// whose length passes the bytes left in the file is refused here. A header cut short is left to
// libpng, which fails on the missing bytes without allocating.
ChunkScan scanChunks(const std::uint8_t* bytes, std::size_t size) {
  constexpr std::size_t kSignature = 8, kHeader = 8, kChecksum = 4;
  const std::uint32_t idat = 0x49444154;  // "IDAT"
  ChunkScan scan;
  bool inImageData = false;
  std::size_t at = kSignature;
  while (size >= kHeader && at <= size - kHeader) {
    const std::uint32_t length = std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
                                 std::uint32_t(bytes[at + 2]) << 8 | std::uint32_t(bytes[at + 3]);
    const std::uint32_t type = std::uint32_t(bytes[at + 4]) << 24 | std::uint32_t(bytes[at + 5]) << 16 |
                               std::uint32_t(bytes[at + 6]) << 8 | std::uint32_t(bytes[at + 7]);
    if (type != idat && inImageData) break;
    if (length > size - at - kHeader) {
      scan.fits = false;
      break;
    }
    if (type == idat) inImageData = true, scan.imageDataBytes += length;
    if (size - at - kHeader - length < kChecksum) break;
    at += kHeader + length + kChecksum;
  }
  return scan;
}

// The most bytes deflate can expand one compressed byte to (258-byte matches at two bits each,
// rounded up).
constexpr std::uint64_t kMaxInflateRatio = 1032;

}  // namespace

ImagePtr decodePNG(const std::uint8_t* bytes, std::size_t size) {
  const ChunkScan scan = scanChunks(bytes, size);
  if (!scan.fits) return nullptr;
  PngRead read{};
  read.source = {bytes, size, 0};
  read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpBack, quietWarning);
  if (!read.png) return nullptr;
  read.info = png_create_info_struct(read.png);
  struct Cleanup {
    PngRead* read;
    ~Cleanup() { png_destroy_read_struct(&read->png, read->info ? &read->info : nullptr, nullptr); }
  } cleanup{&read};
  if (!read.info) return nullptr;
  if (!readHeader(&read)) return nullptr;
  const Size imageSize{std::int32_t(read.width), std::int32_t(read.height)};
  if (!isValidCanvasSize(imageSize)) return nullptr;
  // The filtered rows (a filter byte and the file's own row bytes each) must be within what the
  // image data can inflate to, or the picture is never allocated.
  if (std::uint64_t(read.height) * (read.fileRowBytes + 1) > scan.imageDataBytes * kMaxInflateRatio + 64)
    return nullptr;
  try {
    Data rgba = detail::largeBuffer(std::size_t(read.width) * read.height * 4);
    std::vector<png_bytep> rows(read.height);
    for (png_uint_32 y = 0; y < read.height; ++y) rows[y] = rgba.data() + std::size_t(y) * read.width * 4;
    if (!readRows(&read, rows.data())) return nullptr;
    return makeImage(imageSize, std::move(rgba));
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

namespace {

// ---- Writing: the chunks by hand, the image data through libdeflate (whole buffer) or, for
// pictures whose filtered rows would pass kWholeBufferBytes, through zlib a strip at a time.

constexpr std::uint8_t kPngSignatureBytes[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint8_t kColourPalette = 3, kColourRGB = 2, kColourRGBA = 6;
constexpr std::size_t kMaxPaletteColours = 256;
// Rows filtered before each zlib call of the streaming path.
constexpr std::int32_t kStripRows = 32;
// The largest IDAT chunk the streaming path writes.
constexpr std::size_t kStreamChunk = std::size_t(1) << 18;

// Appends a chunk whose body is already at out[bodyAt...] (written after its 8-byte header
// placeholder at bodyAt - 8): fills the length, type and the checksum behind it.
void closeChunk(Data& out, std::size_t bodyAt, const char* type) {
  const std::size_t length = out.size() - bodyAt;
  std::uint8_t* header = out.data() + bodyAt - 8;
  header[0] = std::uint8_t(length >> 24), header[1] = std::uint8_t(length >> 16);
  header[2] = std::uint8_t(length >> 8), header[3] = std::uint8_t(length);
  std::memcpy(header + 4, type, 4);
  putBE32(out, libdeflate_crc32(0, header + 4, length + 4));
}

std::size_t openChunk(Data& out) {
  out.resize(out.size() + 8);
  return out.size();
}

void putChunk(Data& out, const char* type, const std::uint8_t* body, std::size_t length) {
  const std::size_t at = openChunk(out);
  out.insert(out.end(), body, body + length);
  closeChunk(out, at, type);
}

// The distinct colours of a picture while there are at most 256: an open-addressed table of
// 1024 slots, so that it is never more than a quarter full.
class ColourTable {
 public:
  ColourTable() { slots_.fill(kEmpty); }
  // False once the picture has more than 256 colours.
  bool add(std::uint32_t colour) {
    std::size_t at = slot(colour);
    while (slots_[at] != kEmpty) {
      if (colours_[slots_[at]] == colour) return true;
      at = (at + 1) & (kSlots - 1);
    }
    if (count_ == kMaxPaletteColours) return false;
    colours_[count_] = colour;
    slots_[at] = std::uint16_t(count_++);
    return true;
  }
  // The colour's place in colours(); the colour was added.
  std::uint16_t indexOf(std::uint32_t colour) const {
    std::size_t at = slot(colour);
    while (colours_[slots_[at]] != colour) at = (at + 1) & (kSlots - 1);
    return slots_[at];
  }
  std::size_t count() const { return count_; }
  std::uint32_t colour(std::size_t i) const { return colours_[i]; }
  // Renumbers entry i as order[i] (a permutation of the entries).
  void renumber(const std::array<std::uint16_t, kMaxPaletteColours>& order) {
    std::array<std::uint32_t, kMaxPaletteColours> colours{};
    for (std::size_t i = 0; i < count_; ++i) colours[order[i]] = colours_[i];
    colours_ = colours;
    for (auto& s : slots_)
      if (s != kEmpty) s = order[s];
  }

 private:
  static constexpr std::size_t kSlots = 1024;
  static constexpr std::uint16_t kEmpty = 0xffff;
  static std::size_t slot(std::uint32_t colour) { return (colour * 0x9E3779B1u) >> 22; }
  std::array<std::uint16_t, kSlots> slots_;
  std::array<std::uint32_t, kMaxPaletteColours> colours_{};
  std::size_t count_ = 0;
};

inline std::uint32_t wordAt(const std::uint8_t* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// What the writer learns from one pass over the pixels: whether every pixel is opaque and, when
// there are at most 256 colours, the colours (the whole RGBA word, so that even the colour under
// a transparent pixel reads back as it was).
struct Survey {
  bool opaque = true;
  bool fitsPalette = true;
  ColourTable table;
};

void survey(const Image& image, Survey& s) {
  std::uint32_t alphaAll = 0xff000000u;
  const std::size_t pixels = std::size_t(image.width()) * std::size_t(image.height());
  const std::uint8_t* p = image.bytes();
  std::size_t i = 0;
  std::uint32_t last = wordAt(p);
  s.fitsPalette = s.table.add(last);
  for (; i < pixels && s.fitsPalette; ++i) {
    const std::uint32_t w = wordAt(p + i * 4);
    alphaAll &= w;
    if (w == last) continue;
    last = w;
    s.fitsPalette = s.table.add(w);
  }
  for (; i < pixels; ++i) alphaAll &= wordAt(p + i * 4);
  s.opaque = alphaAll == 0xff000000u;
}

// The filter types, and the predictors they subtract.
enum Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

inline std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int pa = std::abs(int(b) - int(c)), pb = std::abs(int(a) - int(c)), pc = std::abs(int(a) + int(b) - 2 * int(c));
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Filters one row of `n` bytes (`bpp` per pixel) against the row above (`prior`, zeros for the
// first row) with `filter` into out.
void applyFilter(Filter filter, const std::uint8_t* raw, const std::uint8_t* prior, std::size_t n, std::size_t bpp,
                 std::uint8_t* out) {
  switch (filter) {
    case kNone:
      std::memcpy(out, raw, n);
      break;
    case kSub:
      for (std::size_t i = 0; i < bpp; ++i) out[i] = raw[i];
      for (std::size_t i = bpp; i < n; ++i) out[i] = std::uint8_t(raw[i] - raw[i - bpp]);
      break;
    case kUp:
      for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(raw[i] - prior[i]);
      break;
    case kAverage:
      for (std::size_t i = 0; i < bpp; ++i) out[i] = std::uint8_t(raw[i] - (prior[i] >> 1));
      for (std::size_t i = bpp; i < n; ++i) out[i] = std::uint8_t(raw[i] - ((raw[i - bpp] + prior[i]) >> 1));
      break;
    case kPaeth:
      for (std::size_t i = 0; i < bpp; ++i) out[i] = std::uint8_t(raw[i] - prior[i]);
      for (std::size_t i = bpp; i < n; ++i) out[i] = std::uint8_t(raw[i] - paeth(raw[i - bpp], prior[i], prior[i - bpp]));
      break;
  }
}

// The usual estimate of how well a filtered row compresses: the sum of its bytes taken as signed.
std::uint32_t cost(const std::uint8_t* row, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += row[i] < 128 ? row[i] : 256u - row[i];
  return sum;
}

// Turns the picture into the rows the image data holds, each behind its filter byte, a strip
// at a time.
class RowFilter {
 public:
  RowFilter(const Image& image, const Survey& s, bool chooseColours)
      : image_(image), width_(std::size_t(image.width())) {
    if (chooseColours && s.fitsPalette) {
      colourType_ = kColourPalette;
      const std::size_t n = s.table.count();
      depth_ = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
      rowBytes_ = (width_ * depth_ + 7) / 8;
      table_ = &s.table;
    } else {
      colourType_ = chooseColours && s.opaque ? kColourRGB : kColourRGBA;
      bpp_ = colourType_ == kColourRGB ? 3 : 4;
      rowBytes_ = width_ * bpp_;
      raw_.assign(rowBytes_ * 2, 0);
      scratch_.resize(rowBytes_ * 2);
    }
  }

  std::uint8_t colourType() const { return colourType_; }
  std::uint8_t depth() const { return std::uint8_t(depth_); }
  std::size_t filteredBytes(std::int32_t rows) const { return std::size_t(rows) * (rowBytes_ + 1); }

  // Writes rows [y0, y1) (in order, after the rows before them) to out.
  void filterRows(std::int32_t y0, std::int32_t y1, std::uint8_t* out) {
    for (std::int32_t y = y0; y < y1; ++y, out += rowBytes_ + 1) {
      const std::uint8_t* pixels = image_.bytes() + std::size_t(y) * image_.stride();
      if (colourType_ == kColourPalette) {
        out[0] = kNone;
        packIndices(pixels, out + 1);
      } else {
        filterTrueColour(pixels, y, out);
      }
    }
  }

 private:
  // Palette pictures are written unfiltered: their indices repeat in runs that deflate finds as
  // they are, and a filter would only scatter them.
  void packIndices(const std::uint8_t* pixels, std::uint8_t* out) const {
    std::uint32_t last = wordAt(pixels);
    std::uint8_t index = std::uint8_t(table_->indexOf(last));
    if (depth_ == 8) {
      for (std::size_t x = 0; x < width_; ++x) {
        const std::uint32_t w = wordAt(pixels + x * 4);
        if (w != last) last = w, index = std::uint8_t(table_->indexOf(w));
        out[x] = index;
      }
      return;
    }
    std::memset(out, 0, rowBytes_);
    const std::size_t perByte = 8 / depth_;
    for (std::size_t x = 0; x < width_; ++x) {
      const std::uint32_t w = wordAt(pixels + x * 4);
      if (w != last) last = w, index = std::uint8_t(table_->indexOf(w));
      out[x / perByte] |= std::uint8_t(index << (8 - depth_ * (x % perByte + 1)));
    }
  }

  // Each row takes the filter whose bytes cost least.
  void filterTrueColour(const std::uint8_t* pixels, std::int32_t y, std::uint8_t* out) {
    std::uint8_t* raw = raw_.data() + std::size_t(y & 1) * rowBytes_;
    const std::uint8_t* prior = raw_.data() + std::size_t((y + 1) & 1) * rowBytes_;
    if (bpp_ == 4) {
      std::memcpy(raw, pixels, rowBytes_);
    } else {
      for (std::size_t x = 0; x < width_; ++x) std::memcpy(raw + x * 3, pixels + x * 4, 3);
    }
    if (y == 0) std::memset(raw_.data() + rowBytes_, 0, rowBytes_);  // the row above the first
    std::uint8_t* best = out + 1;
    std::uint8_t* spare = scratch_.data();
    out[0] = kNone;
    std::memcpy(best, raw, rowBytes_);
    std::uint32_t bestCost = cost(best, rowBytes_);
    for (const Filter f : {kSub, kUp, kAverage, kPaeth}) {
      if (y == 0 && f != kSub) continue;  // with zeros above, the others equal None or Sub
      applyFilter(f, raw, prior, rowBytes_, bpp_, spare);
      const std::uint32_t c = cost(spare, rowBytes_);
      if (c < bestCost) {
        bestCost = c;
        out[0] = f;
        std::memcpy(best, spare, rowBytes_);
      }
    }
  }

  const Image& image_;
  std::size_t width_;
  std::uint8_t colourType_ = kColourRGBA;
  std::size_t depth_ = 8;
  std::size_t bpp_ = 0;
  std::size_t rowBytes_ = 0;
  const ColourTable* table_ = nullptr;
  std::vector<std::uint8_t> raw_;      // this row and the one above, unfiltered
  std::vector<std::uint8_t> scratch_;  // a candidate filtering
};

struct CompressorOwner {
  libdeflate_compressor* compressor;
  ~CompressorOwner() { libdeflate_free_compressor(compressor); }
};

// libdeflate's level for a zlib level: the same up to 3 and from 7; 4 to 6 (the default) take
// its level 4, which on a 2048² photo costs about 0.7× the time of its level 6 for 3 % more
// bytes (still about half of what zlib writes at 6).
int libdeflateLevel(int zlibLevel) { return zlibLevel >= 4 && zlibLevel <= 6 ? 4 : zlibLevel; }

// The whole image data in one libdeflate call. The working buffers are left uninitialised:
// zeroing them would cost as much as filtering.
bool compressWhole(RowFilter& filter, std::int32_t height, int level, Data& out) {
  const std::size_t filteredSize = filter.filteredBytes(height);
  const std::unique_ptr<std::uint8_t[]> filtered(new std::uint8_t[filteredSize]);
  filter.filterRows(0, height, filtered.get());
  CompressorOwner owner{libdeflate_alloc_compressor(libdeflateLevel(level))};
  if (!owner.compressor) return false;
  const std::size_t bound = libdeflate_zlib_compress_bound(owner.compressor, filteredSize);
  const std::unique_ptr<std::uint8_t[]> compressed(new std::uint8_t[bound]);
  const std::size_t written = libdeflate_zlib_compress(owner.compressor, filtered.get(), filteredSize, compressed.get(), bound);
  if (written == 0 || written > 0x7fffffffu) return false;
  putChunk(out, "IDAT", compressed.get(), written);
  return true;
}

struct DeflateOwner {
  z_stream stream{};
  bool open = false;
  ~DeflateOwner() {
    if (open) deflateEnd(&stream);
  }
};

// The image data through zlib, a strip of rows at a time, in IDAT chunks of kStreamChunk bytes.
bool compressStreaming(RowFilter& filter, std::int32_t height, int level, Data& out) {
  DeflateOwner z;
  if (deflateInit(&z.stream, level) != Z_OK) return false;
  z.open = true;
  std::vector<std::uint8_t> strip(filter.filteredBytes(kStripRows));
  std::vector<std::uint8_t> chunk(kStreamChunk);
  z.stream.next_out = chunk.data();
  z.stream.avail_out = uInt(chunk.size());
  const auto flushChunk = [&] {
    const std::size_t n = chunk.size() - z.stream.avail_out;
    if (n) putChunk(out, "IDAT", chunk.data(), n);
    z.stream.next_out = chunk.data();
    z.stream.avail_out = uInt(chunk.size());
  };
  for (std::int32_t y = 0; y < height; y += kStripRows) {
    const std::int32_t y1 = std::min(height, y + kStripRows);
    filter.filterRows(y, y1, strip.data());
    z.stream.next_in = strip.data();
    z.stream.avail_in = uInt(filter.filteredBytes(y1 - y));
    const int flush = y1 == height ? Z_FINISH : Z_NO_FLUSH;
    for (;;) {
      const int result = deflate(&z.stream, flush);
      if (result == Z_STREAM_ERROR) return false;
      if (z.stream.avail_out == 0) {
        flushChunk();
        continue;
      }
      if (flush == Z_FINISH ? result == Z_STREAM_END : z.stream.avail_in == 0) break;
    }
  }
  flushChunk();
  return true;
}

}  // namespace

std::optional<Data> encodePNG(const Image& image, int level, PngColours colours, std::size_t wholeBufferBytes) {
  if (level < 0 || level > 9) return std::nullopt;
  try {
    Survey s;
    if (colours == PngColours::chosen) survey(image, s);
    RowFilter filter(image, s, colours == PngColours::chosen);
    Data out(std::begin(kPngSignatureBytes), std::end(kPngSignatureBytes));
    Data header;
    putBE32(header, std::uint32_t(image.width()));
    putBE32(header, std::uint32_t(image.height()));
    const std::uint8_t rest[5] = {filter.depth(), filter.colourType(), 0, 0, 0};
    header.insert(header.end(), rest, rest + 5);
    putChunk(out, "IHDR", header.data(), header.size());
    if (filter.colourType() == kColourPalette) {
      // Translucent entries first, so that the transparency chunk stops at the last of them.
      std::array<std::uint16_t, kMaxPaletteColours> order{};
      std::size_t next = 0;
      for (std::size_t i = 0; i < s.table.count(); ++i)
        if (s.table.colour(i) >> 24 != 0xff) order[i] = std::uint16_t(next++);
      const std::size_t translucent = next;
      for (std::size_t i = 0; i < s.table.count(); ++i)
        if (s.table.colour(i) >> 24 == 0xff) order[i] = std::uint16_t(next++);
      s.table.renumber(order);
      Data palette, alpha;
      for (std::size_t i = 0; i < s.table.count(); ++i) {
        const std::uint32_t c = s.table.colour(i);
        const std::uint8_t rgb[3] = {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16)};
        palette.insert(palette.end(), rgb, rgb + 3);
        if (i < translucent) alpha.push_back(std::uint8_t(c >> 24));
      }
      putChunk(out, "PLTE", palette.data(), palette.size());
      if (!alpha.empty()) putChunk(out, "tRNS", alpha.data(), alpha.size());
    }
    const bool whole = filter.filteredBytes(image.height()) <= wholeBufferBytes;
    if (!(whole ? compressWhole(filter, image.height(), level, out)
                : compressStreaming(filter, image.height(), level, out)))
      return std::nullopt;
    putChunk(out, "IEND", nullptr, 0);
    return out;
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return std::nullopt;
  }
}

std::optional<Data> encodePNG(const Image& image, int level, PngColours colours) {
  return encodePNG(image, level, colours, kWholeBufferBytes);
}

}  // namespace vl::codecs
