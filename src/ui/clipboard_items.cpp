/*
 * Maps pasteboard item type identifiers to MIME types through a fixed table, and converts whole
 * items to and from QMimeData. Unknown non-empty types travel under a private MIME prefix, so they
 * round-trip. mimeDataFor writes every entry that maps and adds a decoded image for a PNG entry.
 * itemFrom reads every format that maps back, then fills in PNG and UTF-8 text from the
 * clipboard's image and text when those entries are missing.
 */
#include "ui/clipboard_items.h"

#include <QBuffer>
#include <QImage>

namespace ui {

namespace {

constexpr const char* kPrivatePrefix = "application/x-velto-type.";  // types without a MIME name

struct KnownType {
  const char* itemType;
  const char* mimeType;
};
// Both lookups scan this table in order and take the first match, so each row must be unique in
// both columns for the mapping to invert.
constexpr KnownType kKnownTypes[] = {
    {"public.png", "image/png"},
    {"com.compuserve.gif", "image/gif"},
    {"public.jpeg", "image/jpeg"},
    {"public.tiff", "image/tiff"},
    {"public.bmp", "image/bmp"},
    {"public.utf8-plain-text", "text/plain;charset=utf-8"},
    {"public.plain-text", "text/plain"},
    {"public.json", "application/json"},
    {"public.url", "text/uri-list"},
};

QByteArray bytes(const platform::Data& data) {
  return QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
}

platform::Data data(const QByteArray& bytes) {
  return platform::Data(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                        reinterpret_cast<const std::uint8_t*>(bytes.constData()) + bytes.size());
}

}  // namespace

QString mimeTypeForItemType(const std::string& type) {
  for (const KnownType& known : kKnownTypes) {
    if (type == known.itemType) return known.mimeType;
  }
  // The empty type is checked after the table, so it never becomes the bare prefix; it maps to no
  // MIME type, and mimeDataFor skips it.
  if (type.empty()) return {};
  return kPrivatePrefix + QString::fromStdString(type);
}

std::string itemTypeForMimeType(const QString& mimeType) {
  for (const KnownType& known : kKnownTypes) {
    if (mimeType == known.mimeType) return known.itemType;
  }
  // Stripping the prefix gives back the original type. Any other unknown MIME type yields empty,
  // and itemFrom drops it.
  if (mimeType.startsWith(kPrivatePrefix)) return mimeType.mid(int(qstrlen(kPrivatePrefix))).toStdString();
  return {};
}

std::unique_ptr<QMimeData> mimeDataFor(const ClipboardItem& item) {
  auto mime = std::make_unique<QMimeData>();
  for (const auto& [type, content] : item) {
    const QString mimeType = mimeTypeForItemType(type);
    if (mimeType.isEmpty()) continue;
    mime->setData(mimeType, bytes(content));
  }
  // The PNG bytes are also set under image/png by the loop above; the decoded image is offered as
  // well.
  const auto png = item.find("public.png");
  if (png != item.end()) {
    // Programs that paste images but not PNG bytes take the decoded image.
    QImage image;
    if (image.loadFromData(bytes(png->second), "PNG")) mime->setImageData(image);
  }
  return mime;
}

ClipboardItem itemFrom(const QMimeData& mime) {
  ClipboardItem item;
  for (const QString& format : mime.formats()) {
    const std::string type = itemTypeForMimeType(format);
    if (type.empty()) continue;
    item.emplace(type, data(mime.data(format)));
  }
  // Only when no PNG bytes arrived: a foreign image is encoded as PNG in memory. A null image or a
  // failed save adds nothing.
  if (item.find("public.png") == item.end() && mime.hasImage()) {
    const QImage image = qvariant_cast<QImage>(mime.imageData());
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.isNull() && image.save(&buffer, "PNG")) item.emplace("public.png", data(png));
  }
  // Plain text offered without a mapped UTF-8 type is still kept, re-encoded as UTF-8.
  if (item.find("public.utf8-plain-text") == item.end() && mime.hasText()) {
    item.emplace("public.utf8-plain-text", data(mime.text().toUtf8()));
  }
  return item;
}

}  // namespace ui
