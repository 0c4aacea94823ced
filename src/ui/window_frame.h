#pragma once
// The frame of a top-level window across launches. Its first size is the size it asks for where
// that fits the screen's available area, and no larger than that area anywhere; the size, place and
// maximised state the person leaves it in are kept in the user defaults when the window closes or
// the program quits, and come back at the next launch, brought onto a screen when the kept place
// lies on none (a screen unplugged, a resolution lowered). GUI thread.
#include <QMargins>
#include <QRect>
#include <QSize>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace ui {

struct WindowFrame {
  QRect normal;            // the window's geometry when neither maximised nor minimised
  bool maximized = false;  // shown maximised over `normal`
  bool operator==(const WindowFrame&) const = default;
};

// What window decorations (title bar, borders) are taken to add around a window, before the desktop
// has said how large they are: the title bar on top, a border on each other side.
inline constexpr QMargins kWindowDecorationMargins{8, 32, 8, 8};
inline constexpr QSize kWindowDecorationAllowance{kWindowDecorationMargins.left() + kWindowDecorationMargins.right(),
                                                  kWindowDecorationMargins.top() + kWindowDecorationMargins.bottom()};
// No kept frame makes a window smaller than this (screens permitting).
inline constexpr QSize kSmallestKeptWindow{320, 240};

// Where a window goes at launch, given the kept frame (none the first time) and the available area
// of each screen (`primary` indexes the primary one). The first time: the preferred size centred
// on the primary screen, shrunk to the area less the decorations and then maximised when it does
// not fit. Later, on the screen the kept frame overlaps most (the primary when it overlaps none):
// the kept frame as it was where it lies wholly on that screen and fits it with its decorations.
// Otherwise it comes back with its decorations on the screen, so a window manager's title bar
// stays reachable: moved the least that puts it there (centred when it was off every screen), and
// where it is larger than the screen less the decorations, shrunk to that and maximised.
WindowFrame placeWindowFrame(const std::optional<WindowFrame>& kept, QSize preferred, const std::vector<QRect>& areas,
                             std::size_t primary);

// The frame kept under `key` in the standard user defaults; none when absent or unreadable (not a
// dictionary, a missing or non-positive size).
std::optional<WindowFrame> readWindowFrame(const std::string& key);
void writeWindowFrame(const std::string& key, const WindowFrame& frame);

// Gives a window that has not been shown yet its launch frame (placeWindowFrame over the desktop's
// screens) and keeps the frame it has when it closes or the program quits.
void keepWindowFrame(QWidget& window, const std::string& key, QSize preferred);

// For screenshots: windows take exactly their preferred size, wherever it fits or not, and keep no
// frame, so the person's kept one stays as it was. Set before the window is made.
void setWindowFramesFixed(bool fixed);
bool windowFramesFixed();

}  // namespace ui
