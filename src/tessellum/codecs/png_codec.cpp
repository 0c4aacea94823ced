// PNG through libpng. libpng reports errors by longjmp back to the setjmp of the function that
// called it, so the functions holding a setjmp (readHeader, readRows, writeAll) keep no C++ object
// with a destructor and touch only plain C state; C++ objects live in their callers.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "platform/log.h"
#include "tessellum/codecs/c_buffer.h"
#include "tessellum/codecs/formats.h"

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

struct PngWrite {
  png_structp png;
  png_infop info;
  CBuffer out;
};

void writeToBuffer(png_structp png, png_bytep bytes, png_size_t count) {
  auto* write = static_cast<PngWrite*>(png_get_io_ptr(png));
  if (!cBufferAppend(&write->out, bytes, count)) png_error(png, "out of memory");
}

void flushNothing(png_structp) {}

// Holds the setjmp.
bool writeAll(PngWrite* write, png_uint_32 width, png_uint_32 height, png_bytepp rows, int level) {
  if (setjmp(png_jmpbuf(write->png))) return false;
  png_set_write_fn(write->png, write, writeToBuffer, flushNothing);
  png_set_compression_level(write->png, level);
  png_set_IHDR(write->png, write->info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(write->png, write->info);
  png_write_image(write->png, rows);
  png_write_end(write->png, write->info);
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
    Data rgba(std::size_t(read.width) * read.height * 4);
    std::vector<png_bytep> rows(read.height);
    for (png_uint_32 y = 0; y < read.height; ++y) rows[y] = rgba.data() + std::size_t(y) * read.width * 4;
    if (!readRows(&read, rows.data())) return nullptr;
    return makeImage(imageSize, std::move(rgba));
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

std::optional<Data> encodePNG(const Image& image, int level) {
  PngWrite write{};
  write.out = kEmptyCBuffer;
  write.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpBack, quietWarning);
  if (!write.png) return std::nullopt;
  write.info = png_create_info_struct(write.png);
  struct Cleanup {
    PngWrite* write;
    ~Cleanup() {
      png_destroy_write_struct(&write->png, write->info ? &write->info : nullptr);
      cBufferFree(&write->out);
    }
  } cleanup{&write};
  if (!write.info) return std::nullopt;
  try {
    std::vector<png_bytep> rows(std::size_t(image.height()));
    for (std::int32_t y = 0; y < image.height(); ++y)
      rows[std::size_t(y)] = const_cast<png_bytep>(image.bytes() + std::size_t(y) * image.stride());
    if (!writeAll(&write, png_uint_32(image.width()), png_uint_32(image.height()), rows.data(), level))
      return std::nullopt;
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return std::nullopt;
  }
  return cBufferTake(&write.out);
}

}  // namespace vl::codecs
