#pragma once
// System symbols and application images, drawn from the SVG files bundled in the module's
// resources (resources/symbols/<name>.svg, resources/assets/<name>.svg).
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>
#include <QStringList>

namespace ui {

enum class SymbolWeight { ultraLight, thin, light, regular, medium, semibold, bold };

class SymbolImage {
 public:
  static constexpr double kDefaultPointSize = 17;

  // A monochrome symbol in `tint`, `pointSize` pixels square. An unknown name gives a placeholder
  // (a crossed box) and a system-log line.
  static QIcon icon(const QString& name, double pointSize = kDefaultPointSize,
                    SymbolWeight weight = SymbolWeight::regular, const QColor& tint = Qt::white);
  static QImage image(const QString& name, double pointSize = kDefaultPointSize,
                      SymbolWeight weight = SymbolWeight::regular, const QColor& tint = Qt::white,
                      double devicePixelRatio = 1);
  static bool exists(const QString& name);
  // Every bundled symbol name (without aliases).
  static QStringList names();
  // Other names the screens use for a bundled drawing.
  static QString canonicalName(const QString& name);
  // The stroke width in drawing units (of 24) a weight gives.
  static double strokeWidth(SymbolWeight weight);
};

// The application's own images (tool images, thumbnails placeholder, icons), in full colour.
class AssetImage {
 public:
  // A null image when the name is unknown (callers treat that as "missing").
  static QImage named(const QString& name, QSize size = {});
  static bool exists(const QString& name);
  static QStringList names();

  // The sizes the application's icons are drawn at, pixel for pixel.
  static constexpr int kAppIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
  // An application icon (resources/app-icons/<name>-<side>.png) with every size it is drawn at, so
  // no size is scaled from another and the pixel art stays sharp; null when none is bundled.
  static QIcon appIcon(const QString& name);
};

}  // namespace ui
