/*
 * Maps a touch's window-coordinate locations into a view's coordinates, moves a touch to a new
 * sample, and looks up touches in a list or a coalesced map.
 */
#include "ui/touch.h"

#include <algorithm>
#include <cmath>

namespace ui {

QPointF Touch::toView(const QWidget* target, const QPointF& inWindow) const {
  if (target == nullptr) return inWindow;
  // The coordinates refer to the touch's window, or else to the view's own top-level. The view's
  // coordinates are used only for a view that lies inside that window and is not the window
  // itself; any other view gets the point unchanged.
  const QWidget* top = window != nullptr ? window.data() : target->window();
  if (top == target) return inWindow;
  if (!top->isAncestorOf(target)) return inWindow;
  return target->mapFrom(top, inWindow);
}

QPointF Touch::locationIn(const QWidget* target) const { return toView(target, locationInWindow); }
QPointF Touch::previousLocationIn(const QWidget* target) const { return toView(target, previousLocationInWindow); }
QPointF Touch::preciseLocationIn(const QWidget* target) const { return toView(target, preciseLocationInWindow); }
QPointF Touch::precisePreviousLocationIn(const QWidget* target) const {
  return toView(target, previousPreciseLocationInWindow);
}

void Touch::moveTo(const QPointF& preciseInWindow, platform::MonoTime when) {
  previousPreciseLocationInWindow = preciseLocationInWindow;
  previousLocationInWindow = locationInWindow;
  preciseLocationInWindow = preciseInWindow;
  // Only the whole-pixel location is rounded, so 31.75,41.0 becomes 32,41 while the precise
  // location keeps 31.75,41.
  locationInWindow = QPointF(std::round(preciseInWindow.x()), std::round(preciseInWindow.y()));
  timestamp = when;
}

// The test compares shared pointers, so a list holds a touch only if it holds that same object.
bool containsTouch(const Touches& touches, const TouchPtr& touch) {
  return std::find(touches.begin(), touches.end(), touch) != touches.end();
}

Touches TouchEvent::coalescedTouchesFor(int touchId) const {
  auto found = coalesced.find(touchId);
  return found == coalesced.end() ? Touches{} : found->second;
}

}  // namespace ui
