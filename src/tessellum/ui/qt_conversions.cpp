/*
 * Converts images and colours between the core and Qt. Toward Qt, image pixels are shared without
 * copying; from Qt they are copied. Picture files are decoded through the core's installed codecs.
 */
#include "tessellum/ui/qt_conversions.h"

#include <cstring>

#include "tessellum/core/image_codecs.h"

namespace vl {

QImage toQImage(std::shared_ptr<const Image> image) {
  if (!image) return QImage();
  const Image* raw = image.get();
  // The heap-held shared_ptr is the QImage's cleanup info. The cleanup function deletes it when
  // the last copy of the pixel buffer goes away, and that releases the image.
  auto* keeper = new std::shared_ptr<const Image>(std::move(image));
  return QImage(
      raw->bytes(), raw->width(), raw->height(), qsizetype(raw->stride()), QImage::Format_RGBA8888,
      [](void* info) { delete static_cast<std::shared_ptr<const Image>*>(info); }, keeper);
}

std::shared_ptr<const Image> imageFromQImage(const QImage& image) {
  if (image.isNull()) return nullptr;
  const Size size{image.width(), image.height()};
  if (!Image::isValidSize(size)) return nullptr;
  // RGBA8888 holds straight-alpha bytes in the core's order. Rows are copied one at a time because
  // a QImage's scan lines may be padded past width × 4 bytes.
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  const std::size_t rowBytes = std::size_t(size.width) * 4;
  Data bytes(rowBytes * std::size_t(size.height));
  for (int y = 0; y < size.height; ++y) {
    std::memcpy(bytes.data() + rowBytes * std::size_t(y), rgba.constScanLine(y), rowBytes);
  }
  return Image::create(size, std::move(bytes));
}

QColor toQColor(PlatformColor c) { return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(c.a)); }

QColor toQColor(Color c) { return QColor(c.r, c.g, c.b, c.a); }

PlatformColor toPlatformColor(const QColor& color) {
  // toRgb first, so colours specified in HSV or other models read as red, green and blue fractions
  // from 0 to 1.
  const QColor rgb = color.toRgb();
  return PlatformColor{rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

QImage decodeImageFile(const std::filesystem::path& path) {
  const auto codecs = ImageCodecs::installed();
  if (!codecs) return QImage();
  const auto bytes = readFileBounded(path, kMaxImportFileBytes);
  if (!bytes) return QImage();
  // A null decode result becomes a null QImage through toQImage.
  return toQImage(codecs->decodeImage(*bytes));
}

}  // namespace vl
