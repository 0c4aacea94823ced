/*
 * Turns bundled SVG drawings into images and icons: monochrome symbols whose colour and stroke
 * width are written into the file text before rendering, full-colour assets rendered as they are,
 * and application icons built from one PNG per size. Every lookup first registers the library's
 * resources once through ensureResources. A symbol name goes through canonicalName, symbolSource
 * reads and caches the raw text, and image caches each finished rendering under a key of name,
 * side, weight, tint and pixel ratio. Both caches are function-local statics with no locking.
 */
#include "ui/symbol_image.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

#include "ui/log.h"

// Resources of a static library must be registered by hand (outside any namespace).
static void velto_ui_initResources() { Q_INIT_RESOURCE(ui); }

namespace ui {

namespace {

constexpr const char* kSymbolFolder = ":/velto/ui/symbols/";
constexpr const char* kAssetFolder = ":/velto/ui/assets/";
constexpr const char* kAppIconFolder = ":/velto/ui/app-icons/";
constexpr double kRegularStroke = 2.0;  // drawing units; the files are drawn with it

// The lambda runs only on the first call, because a function-local static is initialised once;
// later calls only read the flag.
void ensureResources() {
  static const bool done = [] {
    velto_ui_initResources();
    return true;
  }();
  (void)done;
}

// Maps an alternative name to the drawing that has a file. canonicalName passes any name missing
// from the table through unchanged.
const QHash<QString, QString>& aliases() {
  static const QHash<QString, QString> table{
      {"square.dashed.inset.fill", "square.dashed.inset.filled"},
  };
  return table;
}

// Loaded file texts by name (GUI thread only, as all rendering here).
QHash<QString, QByteArray>& symbolCache() {
  static QHash<QString, QByteArray> cache;
  return cache;
}

// Drawn images by name, side, weight, tint and pixel ratio (GUI thread only): a screen's buttons ask
// for the same few symbols every time it is built. Bounded: emptied when it grows past its limit.
QHash<QString, QImage>& drawnCache() {
  static QHash<QString, QImage> cache;
  return cache;
}
// When the drawn cache reaches this many entries, the next new drawing empties it whole before
// inserting. This bounds memory without tracking which entries were used.
constexpr int kDrawnCacheLimit = 1024;

// Returns an empty array when the file cannot be opened. Callers treat that the same as an unknown
// name.
QByteArray readResource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// The cache key is the canonical name, so an alias and its target share one entry and one file
// read.
QByteArray symbolSource(const QString& name) {
  ensureResources();
  const QString canonical = SymbolImage::canonicalName(name);
  auto& cache = symbolCache();
  auto found = cache.find(canonical);
  if (found != cache.end()) return *found;
  QByteArray text = readResource(kSymbolFolder + canonical + ".svg");
  // A failed read is cached too, as an empty array, so an unknown name opens the file once and
  // exists stays false for it afterwards.
  cache.insert(canonical, text);
  return text;
}

// The names of the SVG drawings in a resource folder, without the extension.
QStringList drawingNamesIn(const char* folder) {
  ensureResources();
  QStringList result;
  // The filter guarantees every entry ends in ".svg", so chopped(4) removes exactly that
  // extension; QDir::Name keeps the list sorted.
  for (const QString& file : QDir(folder).entryList({"*.svg"}, QDir::Files, QDir::Name)) {
    result << file.chopped(4);
  }
  return result;
}

// Draws a box inset by 15% per side, crossed corner to corner. The pen grows with the side
// (side/12, so 2 for a side of 24) but is never thinner than 1. The pixel ratio is set before
// painting, so coordinates are logical.
QImage placeholder(int side, const QColor& tint, double devicePixelRatio) {
  QImage image(QSize(side, side) * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  image.setDevicePixelRatio(devicePixelRatio);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(tint, qMax(1.0, side / 12.0)));
  const QRectF box(side * 0.15, side * 0.15, side * 0.7, side * 0.7);
  painter.drawRect(box);
  painter.drawLine(box.topLeft(), box.bottomRight());
  painter.drawLine(box.topRight(), box.bottomLeft());
  return image;
}

}  // namespace

QString SymbolImage::canonicalName(const QString& name) { return aliases().value(name, name); }

// Widths rise with weight, from 0.9 for ultraLight to 3.0 for bold. The return after the switch
// covers a value outside the named cases.
double SymbolImage::strokeWidth(SymbolWeight weight) {
  switch (weight) {
    case SymbolWeight::ultraLight: return 0.9;
    case SymbolWeight::thin: return 1.2;
    case SymbolWeight::light: return 1.5;
    case SymbolWeight::regular: return kRegularStroke;
    case SymbolWeight::medium: return 2.3;
    case SymbolWeight::semibold: return 2.6;
    case SymbolWeight::bold: return 3.0;
  }
  return kRegularStroke;
}

// Also fills the source cache, so a later image call for the same name skips the file read.
bool SymbolImage::exists(const QString& name) { return !symbolSource(name).isEmpty(); }

QStringList SymbolImage::names() { return drawingNamesIn(kSymbolFolder); }

QImage SymbolImage::image(const QString& name, double pointSize, SymbolWeight weight,
                          const QColor& tint, double devicePixelRatio) {
  // Rounds to whole pixels, never below 1: 16.6 gives 17 and 0.2 gives 1.
  const int side = qMax(1, qRound(pointSize));
  QByteArray source = symbolSource(name);
  if (source.isEmpty()) {
    // The placeholder is not cached, so an unknown name logs again on every call.
    log::system(QString("Unknown symbol image \"%1\"; drawing a placeholder").arg(name));
    return placeholder(side, tint, devicePixelRatio);
  }
  // The tint enters as its 64-bit RGBA in hex, so colours differing only in alpha get separate
  // entries. The ratio is in the key because it changes the pixel size.
  const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                          .arg(SymbolImage::canonicalName(name))
                          .arg(side)
                          .arg(int(weight))
                          .arg(quint64(tint.rgba64()), 0, 16)
                          .arg(devicePixelRatio);
  auto& drawn = drawnCache();
  if (auto found = drawn.constFind(key); found != drawn.constEnd()) return *found;
  // The drawings use currentColor and the regular stroke width; both become parameters here.
  source.replace("currentColor", tint.name(QColor::HexRgb).toLatin1());
  // Only attributes written exactly as stroke-width="2" are rewritten. Regular keeps the file's
  // own width.
  if (weight != SymbolWeight::regular) {
    source.replace("stroke-width=\"2\"",
                   QString("stroke-width=\"%1\"").arg(strokeWidth(weight)).toLatin1());
  }
  QSvgRenderer renderer(source);
  // The backing image is side × ratio pixels (24 at ratio 2 gives 48×48). Rendering fills all of
  // it before the ratio is set, so the drawing uses every physical pixel.
  QImage image(QSize(side, side) * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setOpacity(tint.alphaF());
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
  painter.end();
  image.setDevicePixelRatio(devicePixelRatio);
  // The cache is emptied whole, not trimmed.
  if (drawn.size() >= kDrawnCacheLimit) drawn.clear();
  drawn.insert(key, image);
  return image;
}

QIcon SymbolImage::icon(const QString& name, double pointSize, SymbolWeight weight,
                        const QColor& tint) {
  QIcon result;
  // Adds the symbol drawn at ratios 1 and 2 so high-density screens get a sharp pixmap; both go
  // through image and its cache.
  for (double ratio : {1.0, 2.0}) {
    result.addPixmap(QPixmap::fromImage(image(name, pointSize, weight, tint, ratio)));
  }
  return result;
}

// Checks only that the file is present; named can still return null if the renderer cannot read
// it.
bool AssetImage::exists(const QString& name) {
  ensureResources();
  return QFile::exists(kAssetFolder + name + ".svg");
}

QStringList AssetImage::names() { return drawingNamesIn(kAssetFolder); }

QImage AssetImage::named(const QString& name, QSize size) {
  ensureResources();
  QSvgRenderer renderer(QString(kAssetFolder + name + ".svg"));
  // A missing or unreadable file gives a null image.
  if (!renderer.isValid()) return {};
  // An empty requested size falls back to the size the drawing declares.
  if (size.isEmpty()) size = renderer.defaultSize();
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  return image;
}

QIcon AssetImage::appIcon(const QString& name) {
  ensureResources();
  QIcon icon;
  for (const int side : kAppIconSizes) {
    // For example, name "x" and side 32 give x-32.png in the app-icon folder.
    const QString file = QString("%1%2-%3.png").arg(kAppIconFolder, name).arg(side);
    // Missing sizes are skipped; if none are present, the icon stays null.
    if (QFile::exists(file)) icon.addFile(file, QSize(side, side));
  }
  return icon;
}

}  // namespace ui
