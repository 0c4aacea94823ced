#pragma once
// Conversion between the platform's pasteboard items (type identifier -> bytes) and the desktop
// clipboard's MIME data. Images travel both ways: a PNG item also offers the image itself, and an
// image copied by another program arrives as PNG bytes under public.png.
#include <QMimeData>

#include <map>
#include <memory>
#include <string>

#include "platform/data.h"

namespace ui {

using ClipboardItem = std::map<std::string, platform::Data>;

// The MIME type an item type travels under, and back ("" when there is none).
QString mimeTypeForItemType(const std::string& type);
std::string itemTypeForMimeType(const QString& mimeType);

std::unique_ptr<QMimeData> mimeDataFor(const ClipboardItem& item);
ClipboardItem itemFrom(const QMimeData& mime);

}  // namespace ui
