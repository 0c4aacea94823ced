/*
 * Provides a fixed dark palette as stateless static functions, each returning a new QColor on
 * every call.
 */
#pragma once
// The system colours of the dark appearance the application always uses.
#include <QColor>

namespace ui {

struct SystemColor {
  static QColor systemBlue() { return QColor(0x0A, 0x84, 0xFF); }
  static QColor systemRed() { return QColor(0xFF, 0x45, 0x3A); }
  static QColor systemGray() { return QColor(0x8E, 0x8E, 0x93); }
  static QColor systemGray2() { return QColor(0x63, 0x63, 0x66); }
  static QColor systemGray3() { return QColor(0x48, 0x48, 0x4A); }
  static QColor systemGray4() { return QColor(0x3A, 0x3A, 0x3C); }
  static QColor systemGray5() { return QColor(0x2C, 0x2C, 0x2E); }
  static QColor systemGray6() { return QColor(0x1C, 0x1C, 0x1E); }
  static QColor label() { return QColor(Qt::white); }
  static QColor secondaryLabel() { return QColor(255, 255, 255, 153); }  // white at 60 %
  static QColor systemBackground() { return QColor(Qt::black); }
  // Defined through systemGray6, so changing that colour changes this one too.
  static QColor secondarySystemBackground() { return systemGray6(); }
  // Its own alpha lets the line blend with whatever lies behind it.
  static QColor separator() { return QColor(0x54, 0x54, 0x58, 0x99); }
};

}  // namespace ui
