#pragma once
// The system font at a size in points and a weight, proportional or monospaced.
#include <QFont>

namespace ui {

enum class FontWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

QFont systemFont(double pointSize, FontWeight weight = FontWeight::regular);
QFont monospacedSystemFont(double pointSize, FontWeight weight = FontWeight::regular);
QFont::Weight qtWeight(FontWeight weight);

}  // namespace ui
