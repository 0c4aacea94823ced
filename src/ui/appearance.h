#pragma once
// Process-wide look of bars and switches, set once by the application delegate while launching and
// read by every navigation controller and switch made afterwards.
#include <QColor>

namespace ui {

struct Appearance {
  QColor navigationBarTint{0x1C, 0x1C, 0x1E};  // background of navigation bars and toolbars
  QColor navigationTint{0x0A, 0x84, 0xFF};     // colour of bar items and titles' accents
  QColor navigationTitle{Qt::white};
  bool opaqueNavigationBar = false;
  QColor switchOnTint{0x34, 0xC7, 0x59};

  static Appearance& shared();  // GUI thread only
  static void resetForTesting();
};

}  // namespace ui
