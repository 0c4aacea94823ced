#pragma once
// Turns a window's Qt input into touches: every QTouchEvent point is a direct touch; a tablet pen's
// press, move and release is a pencil touch (one id per pen) whose sub-pixel positions are the
// precise locations; a left-button mouse drag that Qt did not synthesize from a touch or a pen is a
// direct touch (the mouse acts as one finger). Each Qt event is one sample (Qt has no coalesced
// samples, and the window does not compress events), so "previous precise" is the touch's previous
// sample. Mouse moves without a button and a pen in proximity drive hover recognizers; a pen
// button press fires the pencil interactions.
//
// A sequence is routed to touches only when its hit view, or a view above it, carries gesture
// recognizers or takes touches itself (TouchView), and no ordinary Qt control (a widget that takes
// focus on click) lies between them; everything else keeps Qt's own mouse handling. A widget can
// ask to be routed anyway with setRoutesTouches. GUI thread only.
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ui/gesture_recognizer.h"

class QMouseEvent;
class QTabletEvent;
class QTouchEvent;

namespace ui {

class HoverGestureRecognizer;

class TouchInputAdapter : public QObject {
  Q_OBJECT
 public:
  // Installs the adapter of `window` (a top-level widget) once; later calls return the same one.
  static TouchInputAdapter* install(QWidget* window);
  static TouchInputAdapter* of(const QWidget* window);
  ~TouchInputAdapter() override;

  std::shared_ptr<TouchDispatcher> dispatcher() const { return dispatcher_; }
  QWidget* window() const { return window_; }

  // Routes presses on `widget` as touches even when it is a focusable control.
  static void setRoutesTouches(QWidget* widget, bool routes);
  // Touches landing on `widget` count as landing on its parent (a scroll view's viewport and bare
  // content area belong to the scroll view).
  static void setHitsParent(QWidget* widget);
  // The view a touch at `inWindow` of `window` hits.
  static QWidget* hitTest(QWidget* window, const QPointF& inWindow);
  // Whether a sequence starting on `hit` becomes touches.
  static bool routes(const QWidget* hit);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit TouchInputAdapter(QWidget* window);
  QWidget* hitTest(const QPointF& inWindow) const { return hitTest(window_, inWindow); }
  TouchPtr makeTouch(int id, TouchType type, const QPointF& inWindow, QWidget* hit, double force);
  bool handleTouch(QWidget* receiver, QTouchEvent* event);
  bool handleTablet(QWidget* receiver, QTabletEvent* event);
  bool handleMouse(QWidget* receiver, QMouseEvent* event);
  void hoverAt(const QPointF& inWindow, bool pen, quint64 eventTime);
  void endHover(bool pen);
  void cancelMouse();
  // True when some interaction on the hit path took the tap.
  bool firePencilTap(QWidget* hit);
  QPointF toWindow(QWidget* receiver, const QPointF& local) const;
  TouchEvent eventWith(const Touches& extra) const;

  QPointer<QWidget> window_;
  std::shared_ptr<TouchDispatcher> dispatcher_;
  std::map<int, TouchPtr> screenTouches_;  // by Qt point id
  std::map<const void*, int> penIds_;      // by pointing device
  std::map<const void*, TouchPtr> penTouches_;
  TouchPtr mouseTouch_;
  int nextId_ = 1;
  struct Hovering {
    std::weak_ptr<HoverGestureRecognizer> recognizer;
    bool pen = false;
  };
  std::vector<Hovering> hovering_;
  struct LastHover {
    bool pen;
    quint64 time;
    QPointF point;
  };
  std::optional<LastHover> lastHover_;
};

}  // namespace ui
