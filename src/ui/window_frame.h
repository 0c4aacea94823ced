#pragma once
// The frame of a top-level window across launches. Its first size is the size it asks for where
// that fits the screen's available area, and no larger than that area anywhere; the size, place and
// maximised state the person leaves it in are kept in the user defaults when the window closes or
// the program quits, and come back at the next launch, brought onto a screen when the kept place
// lies on none (a screen unplugged, a resolution lowered). GUI thread.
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

// What window decorations (title bar, borders) are taken to add to a window the first time, before
// the desktop has said how large they are.
inline constexpr QSize kWindowDecorationAllowance{16, 40};
// No kept frame makes a window smaller than this (screens permitting).
inline constexpr QSize kSmallestKeptWindow{320, 240};

// Where a window goes at launch, given the kept frame (none the first time) and the available area
// of each screen (`primary` indexes the primary one). The first time: the preferred size centred
// on the primary screen, shrunk to the area less the decorations and then maximised when it does
// not fit. Later: the kept frame, no larger than the screen it overlaps most (the primary when it
// overlaps none) and moved wholly onto it; a kept frame off every screen is centred on the primary.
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
