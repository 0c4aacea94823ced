#pragma once
// The desktop's scrolling, shared by every scroll view and by the Qt scroll areas that ask for it:
// the wheel's step, and the application-wide panning by Space held with a left drag and by a
// middle-button drag (ScrollView::installDesktopPanning). GUI thread only.
#include <QAbstractScrollArea>
#include <QPointF>
#include <QWheelEvent>

namespace ui {

// One wheel notch is 120 units of angle; it moves content by the desktop's lines per notch
// (QApplication::wheelScrollLines()) of this many points each.
inline constexpr double kWheelLinePoints = 20.0;
inline constexpr int kWheelNotch = 120;
// The points one notch moves content at the desktop's current setting.
double wheelNotchPoints();

// How far one wheel event moves content, as a change of the content offset in points (positive y:
// towards the content's bottom): a touchpad's pixel deltas as they are, a wheel's angle deltas at
// the desktop's step; with Shift a vertical turn scrolls sideways.
QPointF wheelScrollDistance(const QWheelEvent& event);

// Gives a Qt scroll area whose scroll bars count points (lists, grids, forms) what every ScrollView
// has: the wheel at the desktop's step (Ctrl+wheel is left to the parents), and panning by Space
// held with a left drag and by a middle-button drag.
void enableDesktopScrolling(QAbstractScrollArea* area);

// Content that only scrolls sideways (a strip) takes a plain turn of the wheel sideways: `delta`
// (from wheelScrollDistance) as the content can take it. Wheels only: a drag moves content the way
// the pointer goes.
QPointF wheelDeltaFor(QPointF delta, bool scrollsVertically, bool scrollsHorizontally);

}  // namespace ui
