// TIFF through libtiff, reading from and writing to memory with TIFFClientOpen. libtiff's errors
// and warnings go to our log at debug level through the per-file handlers (never the process-wide
// ones), and every call's return code is checked.
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/log.h"
#include "tessellum/codecs/formats.h"
#include "tessellum/core/huge_pages.h"

namespace vl::codecs {

namespace {

// The largest single allocation libtiff may make for one file (a decoded strip or tile).
constexpr tmsize_t kMaxTiffAllocation = tmsize_t{256} << 20;

// A file in memory, readable, and for writing growable at any offset.
struct MemoryFile {
  const std::uint8_t* input = nullptr;
  std::size_t inputSize = 0;
  Data* output = nullptr;
  std::uint64_t position = 0;
};

tmsize_t readProc(thandle_t handle, void* out, tmsize_t count) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (count < 0 || !file->input || file->position >= file->inputSize) return 0;
  const auto n = std::min<std::uint64_t>(std::uint64_t(count), file->inputSize - file->position);
  std::memcpy(out, file->input + file->position, std::size_t(n));
  file->position += n;
  return tmsize_t(n);
}

tmsize_t writeProc(thandle_t handle, void* bytes, tmsize_t count) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (count < 0 || !file->output) return -1;
  try {
    const std::uint64_t end = file->position + std::uint64_t(count);
    if (end > file->output->size()) file->output->resize(std::size_t(end));
    std::memcpy(file->output->data() + file->position, bytes, std::size_t(count));
    file->position = end;
    return count;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

toff_t fileSize(const MemoryFile& file) { return file.output ? file.output->size() : file.inputSize; }

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = file->position;
  else if (whence == SEEK_END) base = fileSize(*file);
  const std::uint64_t target = base + offset;
  // Reading never goes past the end; writing may (the gap is filled on the next write).
  if (target < base || (!file->output && target > file->inputSize)) return toff_t(-1);
  file->position = target;
  return target;
}

int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t handle) { return fileSize(*static_cast<MemoryFile*>(handle)); }
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

int logMessage(TIFF*, void*, const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  platform::log::system(std::string("TIFF ") + (module ? module : "") + ": " + text, platform::log::kLevelDebug);
  return 1;
}

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr openMemory(MemoryFile* file, const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxTiffAllocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options, logMessage, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, logMessage, nullptr);
  TIFF* tiff = TIFFClientOpenExt("memory", mode, file, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                                 unmapProc, options);
  TIFFOpenOptionsFree(options);
  return TiffPtr(tiff);
}

void unpremultiply(Data& rgba) {
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    const unsigned a = rgba[i + 3];
    if (a == 0 || a == 255) continue;
    for (int c = 0; c < 3; ++c) rgba[i + c] = std::uint8_t(std::min(255u, (rgba[i + c] * 255u + a / 2) / a));
  }
}

// 8-bit contiguous RGB or RGBA strips in the usual orientation: rows straight from the file, so
// unassociated alpha stays exact. False when the file is of another kind.
bool readPlainRGB(TIFF* tiff, Size size, Data& rgba, bool& ok) {
  std::uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  if (bits != 8 || photometric != PHOTOMETRIC_RGB || planar != PLANARCONFIG_CONTIG ||
      orientation != ORIENTATION_TOPLEFT || (samples != 3 && samples != 4) || TIFFIsTiled(tiff))
    return false;
  bool associated = false;
  if (samples == 4) {
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount == 1 && extra)
      associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
  }
  if (TIFFScanlineSize64(tiff) != std::uint64_t(size.width) * samples) return false;
  std::vector<std::uint8_t> line(std::size_t(size.width) * samples);
  ok = false;
  for (std::int32_t y = 0; y < size.height; ++y) {
    if (TIFFReadScanline(tiff, line.data(), std::uint32_t(y), 0) < 0) return true;
    std::uint8_t* out = rgba.data() + std::size_t(y) * size.width * 4;
    for (std::int32_t x = 0; x < size.width; ++x) {
      const std::uint8_t* in = line.data() + std::size_t(x) * samples;
      out[x * 4] = in[0], out[x * 4 + 1] = in[1], out[x * 4 + 2] = in[2];
      out[x * 4 + 3] = samples == 4 ? in[3] : 255;
    }
  }
  if (associated) unpremultiply(rgba);
  ok = true;
  return true;
}

// Whether the strips or tiles the file really holds can decode to the first directory's samples.
// Uncompressed data must all be there; deflate, LZW and PackBits cannot expand a byte past their
// largest ratio. Other compressions are left to libtiff, which fails on data it lacks.
bool dataCanFill(TIFF* tiff, std::uint32_t width, std::uint32_t height, std::size_t fileSize) {
  std::uint16_t compression = COMPRESSION_NONE, bits = 1;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  std::uint64_t ratio = 0;
  switch (compression) {
    case COMPRESSION_NONE: ratio = 1; break;
    case COMPRESSION_PACKBITS: ratio = 64; break;
    case COMPRESSION_LZW: ratio = 4096; break;
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE: ratio = 1032; break;
    default: return true;
  }
  // A lower bound whatever the samples and their subsampling: half of one sample per pixel.
  const std::uint64_t needed = (std::uint64_t(width) * bits + 7) / 8 * height / 2;
  std::uint64_t held = 0;
  const std::uint32_t pieces = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  for (std::uint32_t i = 0; i < pieces && held * ratio < needed; ++i) {
    const std::uint64_t offset = TIFFGetStrileOffset(tiff, i), count = TIFFGetStrileByteCount(tiff, i);
    if (offset < fileSize) held += std::min<std::uint64_t>(count, fileSize - offset);
  }
  return held * ratio >= needed;
}

}  // namespace

ImagePtr decodeTIFF(const std::uint8_t* bytes, std::size_t size) {
  MemoryFile file;
  file.input = bytes;
  file.inputSize = size;
  TiffPtr tiff = openMemory(&file, "rm");
  if (!tiff) return nullptr;
  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
    return nullptr;
  if (width < 1 || height < 1 || width > std::uint32_t(kMaxSide) || height > std::uint32_t(kMaxSide)) return nullptr;
  const Size imageSize{std::int32_t(width), std::int32_t(height)};
  if (!dataCanFill(tiff.get(), width, height, size)) return nullptr;
  try {
    Data rgba = detail::largeBuffer(std::size_t(width) * height * 4);
    bool ok = false;
    if (readPlainRGB(tiff.get(), imageSize, rgba, ok)) return ok ? makeImage(imageSize, std::move(rgba)) : nullptr;
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff.get(), message)) return nullptr;
    // Packed ABGR words: on a little-endian machine the bytes are R, G, B, A, premultiplied
    // whenever the file has alpha of either kind.
    static_assert(std::endian::native == std::endian::little);
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, reinterpret_cast<std::uint32_t*>(rgba.data()),
                                   ORIENTATION_TOPLEFT, 0))
      return nullptr;
    unpremultiply(rgba);
    return makeImage(imageSize, std::move(rgba));
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

std::optional<Data> encodeTIFF(const Image& image) {
  try {
    Data out;
    MemoryFile file;
    file.output = &out;
    {
      TiffPtr tiff = openMemory(&file, "w");
      if (!tiff) return std::nullopt;
      TIFF* t = tiff.get();
      const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
      bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(image.width())) &&
                TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(image.height())) &&
                TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4) &&
                TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
                TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra) &&
                TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
                TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
                TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
                TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
      std::vector<std::uint8_t> row(image.stride());
      for (std::int32_t y = 0; ok && y < image.height(); ++y) {
        // TIFFWriteScanline may encode in place, so it gets a copy of the row.
        std::memcpy(row.data(), image.bytes() + std::size_t(y) * image.stride(), row.size());
        ok = TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0) == 1;
      }
      if (!ok) return std::nullopt;
      if (!TIFFFlush(t)) return std::nullopt;
    }
    return out;
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return std::nullopt;
  }
}

}  // namespace vl::codecs
