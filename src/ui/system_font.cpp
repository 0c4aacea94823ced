/*
 * Builds fonts from the platform's general or fixed-width system font, sized in whole pixels, and
 * maps the nine application weights onto Qt's weight scale.
 */
#include "ui/system_font.h"

#include <QFontDatabase>

namespace ui {

// Each enum value gets its own Qt weight. The return after the switch covers a value outside the
// named cases.
QFont::Weight qtWeight(FontWeight weight) {
  switch (weight) {
    case FontWeight::ultraLight: return QFont::ExtraLight;
    case FontWeight::thin: return QFont::Thin;
    case FontWeight::light: return QFont::Light;
    case FontWeight::regular: return QFont::Normal;
    case FontWeight::medium: return QFont::Medium;
    case FontWeight::semibold: return QFont::DemiBold;
    case FontWeight::bold: return QFont::Bold;
    case FontWeight::heavy: return QFont::ExtraBold;
    case FontWeight::black: return QFont::Black;
  }
  return QFont::Normal;
}

// Sizes are given in points as the screens state them; one point is one device-independent pixel.
QFont systemFont(double pointSize, FontWeight weight) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // Rounded and never below 1: 12.4 gives 12 and 0.3 gives 1.
  font.setPixelSize(qMax(1, qRound(pointSize)));
  font.setWeight(qtWeight(weight));
  return font;
}

QFont monospacedSystemFont(double pointSize, FontWeight weight) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // The hint asks font matching to prefer a fixed-width family.
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(qMax(1, qRound(pointSize)));
  font.setWeight(qtWeight(weight));
  return font;
}

}  // namespace ui
