#pragma once
// Conversions between the drawing core's values and Qt's. Any thread (QImage is reentrant).
#include <filesystem>
#include <memory>

#include <QColor>
#include <QImage>

#include "tessellum/core/image.h"
#include "tessellum/core/values.h"

namespace vl {

// A QImage (Format_RGBA8888) over the image's own bytes, keeping the image alive as long as
// the QImage or any implicit copy of it lives. No pixel is copied. Null image for null.
QImage toQImage(std::shared_ptr<const Image> image);
// The reverse: an image with the QImage's pixels as packed RGBA rows (straight alpha). Null for a
// null QImage or one outside Image's limits.
std::shared_ptr<const Image> imageFromQImage(const QImage& image);
QColor toQColor(PlatformColor color);
QColor toQColor(Color color);
PlatformColor toPlatformColor(const QColor& color);

// A picture file (its first frame) decoded by the drawing core's installed codecs
// (vl::ImageCodecs); null without codecs, for a file that cannot be read or is larger than
// kMaxImportFileBytes, and for bytes the codecs refuse. Any thread.
QImage decodeImageFile(const std::filesystem::path& path);

}  // namespace vl
