#pragma once
// One touch model for every pointing device: a finger on a touch screen, the mouse (acting as one
// finger) and a tablet pen all become Touch objects that live for one contact, from down to up.
// Locations are kept in the coordinates of the top-level window and mapped on demand. GUI thread
// only.
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

#include "platform/clock.h"

namespace ui {

enum class TouchType { direct = 0, indirect = 1, pencil = 2, indirectPointer = 3 };
enum class TouchPhase { began = 0, moved = 1, stationary = 2, ended = 3, cancelled = 4 };

class Touch {
 public:
  int id = 0;
  TouchType type = TouchType::direct;
  TouchPhase phase = TouchPhase::began;
  platform::MonoTime timestamp{};  // on the platform clock
  QPointF locationInWindow;        // whole pixels
  QPointF previousLocationInWindow;
  QPointF preciseLocationInWindow;  // sub-pixel where the device gives it
  QPointF previousPreciseLocationInWindow;
  double force = 0;
  // The mouse acting as one finger: a direct touch whose sequence can never grow a second finger.
  bool fromMouse = false;
  QPointer<QWidget> view;    // the view hit when the touch began
  QPointer<QWidget> window;  // the top-level widget the window coordinates refer to

  // Locations in `view`'s coordinates; a null view answers window coordinates.
  QPointF locationIn(const QWidget* view) const;
  QPointF previousLocationIn(const QWidget* view) const;
  QPointF preciseLocationIn(const QWidget* view) const;
  QPointF precisePreviousLocationIn(const QWidget* view) const;

  // Moves the touch to a new sample: the current locations become the previous ones.
  void moveTo(const QPointF& preciseInWindow, platform::MonoTime when);

  // Window point -> `view` point, and back.
  QPointF toView(const QWidget* view, const QPointF& inWindow) const;
};

using TouchPtr = std::shared_ptr<Touch>;
using Touches = std::vector<TouchPtr>;

bool containsTouch(const Touches& touches, const TouchPtr& touch);

// The touches of one input event: every touch of the sequence still down (or lifting in this
// event), and for a touch the samples the device delivered between events, oldest first. Qt
// delivers one sample per event, so the adapter leaves the coalesced lists empty.
class TouchEvent {
 public:
  TouchEvent() = default;
  explicit TouchEvent(Touches all) : allTouches(std::move(all)) {}

  Touches allTouches;
  platform::MonoTime timestamp{};
  std::map<int, Touches> coalesced;  // by touch id

  // Empty when the event carries no coalesced samples for that touch.
  Touches coalescedTouchesFor(int touchId) const;
};

// A view that takes raw touches itself (colour controls, a scroll view's background). Mixed into
// a QWidget subclass; the touch adapter finds it with dynamic_cast.
class TouchView {
 public:
  virtual ~TouchView() = default;
  virtual void touchesBegan(const Touches& touches, const TouchEvent& event) { (void)touches, (void)event; }
  virtual void touchesMoved(const Touches& touches, const TouchEvent& event) { (void)touches, (void)event; }
  virtual void touchesEnded(const Touches& touches, const TouchEvent& event) { (void)touches, (void)event; }
  virtual void touchesCancelled(const Touches& touches, const TouchEvent& event) { (void)touches, (void)event; }
};

}  // namespace ui
