/*
 * Turns a canvas document into export bytes: the native format goes straight to the model's
 * archiver, Photoshop gets a new canvas built from every layer enlarged by scaledByRepeating, and
 * other formats get the enlarged composite handed to their codec, JPEG after flattening over
 * white. Running out of memory inside the work is reported and gives no result.
 */
#include "tessellum/codecs/image_writer.h"

#include <cstring>

#include "tessellum/codecs/formats.h"
#include "tessellum/codecs/psd_serializer.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/serializer.h"

namespace vl {

namespace {

// Pictures up to this many pixels get zlib's best compression; larger ones its default, which
// is several times faster for little gain.
constexpr std::int64_t kBestCompressionPixels = 1 << 20;
// This is at or above the JPEG encoder's full-chroma threshold, so colour edges keep
// full-resolution chroma.
constexpr int kJPEGQuality = 92;

// The composite over opaque white, for formats without alpha.
std::shared_ptr<const Image> overWhite(const Image& image) {
  Data rgba(image.data());
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    const unsigned a = rgba[i + 3];
    // Treats colour as not premultiplied: red 200 at alpha 128 becomes (200·128 + 255·127 + 127) /
    // 255 = 227.
    for (int c = 0; c < 3; ++c) rgba[i + c] = std::uint8_t((rgba[i + c] * a + 255 * (255 - a) + 127) / 255);
    rgba[i + 3] = 255;
  }
  return codecs::makeImage(image.size(), std::move(rgba));
}

}  // namespace

std::shared_ptr<const Image> scaledByRepeating(const Image& image, std::int32_t scale) {
  if (scale < 1) return nullptr;
  // 64-bit, so a large side times the scale cannot overflow before the comparison.
  const std::int64_t w = std::int64_t(image.width()) * scale, h = std::int64_t(image.height()) * scale;
  if (w > kMaxSide || h > kMaxSide) return nullptr;
  if (scale == 1) return std::make_shared<const Image>(image.size(), image.data());
  Data out(std::size_t(w) * std::size_t(h) * 4);
  const std::size_t outStride = std::size_t(w) * 4;
  for (std::int32_t y = 0; y < image.height(); ++y) {
    // Start of the block of scale output rows for source row y; each pixel is repeated scale times
    // across, then that row is copied into the scale − 1 rows below. With scale 3, source pixel
    // (1, 0) fills columns 3 to 5 of rows 0 to 2.
    std::uint8_t* first = out.data() + std::size_t(y) * std::size_t(scale) * outStride;
    const std::uint8_t* src = image.bytes() + std::size_t(y) * image.stride();
    for (std::int32_t x = 0; x < image.width(); ++x)
      for (std::int32_t k = 0; k < scale; ++k) std::memcpy(first + (std::size_t(x) * scale + k) * 4, src + x * 4, 4);
    for (std::int32_t k = 1; k < scale; ++k) std::memcpy(first + std::size_t(k) * outStride, first, outStride);
  }
  return codecs::makeImage(Size{std::int32_t(w), std::int32_t(h)}, std::move(out));
}

std::optional<Data> ImageWriter::dataForCanvas(const CanvasDocumentModel& model, std::int32_t scale,
                                               const ImageType& type) {
  if (scale < 1) return std::nullopt;
  // Checked before the canvas, so the archive needs no snapshot and ignores the scale.
  if (type.format() == ImageFormat::vlim) return NSerializer::archivedDataWithCanvasModel(model);
  const auto& canvas = model.canvas();
  if (!canvas) return std::nullopt;
  const auto snapshot = canvas->canvasForDrawing();
  if (!snapshot) return std::nullopt;
  const Size size = snapshot->size();
  // The same limit as scaledByRepeating, checked before any layer is enlarged.
  if (std::int64_t(size.width) * scale > kMaxSide || std::int64_t(size.height) * scale > kMaxSide) return std::nullopt;
  try {
    if (type.format() == ImageFormat::psd) {
      if (scale == 1) return PSDSerializer::dataWithCanvas(*snapshot);
      // Every layer enlarged alike, properties kept.
      std::vector<Canvas::LayerRecord> records;
      // Stays 0 if no layer matches the snapshot's active layer.
      std::int64_t active = 0;
      for (const auto& layer : snapshot->layers()) {
        const auto pixels = layer->createQuickImage();
        const auto enlarged = pixels ? scaledByRepeating(*pixels, scale) : nullptr;
        if (!enlarged) return std::nullopt;
        records.push_back({layer->properties(), TileTable::fromImage(*enlarged)});
        if (layer == snapshot->activeLayer()) active = std::int64_t(records.size()) - 1;
      }
      const auto large = Canvas::initWithLayers({size.width * scale, size.height * scale}, std::move(records), active);
      return large ? PSDSerializer::dataWithCanvas(*large) : std::nullopt;
    }
    const auto composite = snapshot->createImageRep();
    if (!composite) return std::nullopt;
    const auto image = scaledByRepeating(*composite, scale);
    if (!image) return std::nullopt;
    switch (type.format()) {
      case ImageFormat::png:
        // The enlarged size decides the level: 1024 × 1024 gets level 9, 1025 × 1024 gets level 6.
        return codecs::encodePNG(*image, std::int64_t(image->width()) * image->height() <= kBestCompressionPixels ? 9 : 6);
      case ImageFormat::jpeg: {
        const auto flat = overWhite(*image);
        return flat ? codecs::encodeJPEG(*flat, kJPEGQuality) : std::nullopt;
      }
      case ImageFormat::heic: return codecs::encodeHEIF(*image);
      case ImageFormat::gif: return codecs::encodeGIF(*image);
      case ImageFormat::bmp: return codecs::encodeBMP(*image);
      case ImageFormat::tiff: return codecs::encodeTIFF(*image);
      case ImageFormat::svg: return codecs::encodeSVG(*image);
      case ImageFormat::ico: return codecs::encodeICO(*image);
      case ImageFormat::vlim:
      // Both were returned above; break falls through to no result.
      case ImageFormat::psd: break;
    }
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
  }
  return std::nullopt;
}

}  // namespace vl
