/*
 * Feeds one top-level window's Qt touch, tablet and mouse events into a TouchDispatcher as Touch
 * objects; an application-wide event filter catches them. Open contacts are kept per source:
 * screen touches by Qt point id, pen touches by pointing device, and at most one mouse touch. All
 * sources take their ids from one counter, so no two sources share an id. Each handler updates its
 * touches, then calls the dispatcher with a TouchEvent that eventWith builds. Mouse moves without
 * a button and a pen in proximity drive hover recognizers through hoverAt and endHover instead,
 * and a pen barrel press fires the pencil interactions.
 */
#include "ui/touch_input_adapter.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTouchEvent>

#include <algorithm>
#include <cmath>

#include "platform/clock.h"
#include "ui/gesture_recognizers.h"
#include "ui/pencil_interaction.h"

namespace ui {

namespace {

// of() looks for this name among the window's direct children, which is how install() returns the
// existing adapter instead of adding a second one.
constexpr const char* kAdapterName = "velto.touchInputAdapter";
// These dynamic properties are set on widgets by setRoutesTouches and setHitsParent, and read
// during routing and hit testing.
constexpr const char* kRoutesProperty = "veltoRoutesTouches";
constexpr const char* kHitsParentProperty = "veltoTouchHitsParent";

// Rounds the same way as Touch::moveTo, so a touch's first sample and its later ones agree.
QPointF rounded(const QPointF& point) { return QPointF(std::round(point.x()), std::round(point.y())); }

// A widget takes touches when it mixes in TouchView or when any of its gesture recognizers
// receives touches.
bool takesTouches(const QWidget* widget) {
  if (dynamic_cast<const TouchView*>(widget) != nullptr) return true;
  for (const auto& recognizer : GestureRecognizer::recognizersOf(widget)) {
    if (recognizer->receivesTouches()) return true;
  }
  return false;
}

}  // namespace

// A null window gets no adapter. A new adapter is a child QObject of the window, so Qt deletes it
// with the window.
TouchInputAdapter* TouchInputAdapter::install(QWidget* window) {
  if (window == nullptr) return nullptr;
  if (TouchInputAdapter* existing = of(window)) return existing;
  return new TouchInputAdapter(window);
}

TouchInputAdapter* TouchInputAdapter::of(const QWidget* window) {
  if (window == nullptr) return nullptr;
  return static_cast<TouchInputAdapter*>(window->findChild<QObject*>(kAdapterName, Qt::FindDirectChildrenOnly));
}

TouchInputAdapter::TouchInputAdapter(QWidget* window)
    : QObject(window), window_(window), dispatcher_(TouchDispatcher::create()) {
  setObjectName(kAdapterName);
  // Touch points, pointer moves without a button and pen hover reach the window when no child
  // takes them, so the filter below sees them all.
  window->setAttribute(Qt::WA_AcceptTouchEvents);
  window->setAttribute(Qt::WA_TabletTracking);
  window->setMouseTracking(true);
  // An application filter sees each event while it is still addressed to a child widget, before
  // the child can accept it. eventFilter then keeps only the events whose receiver is in this
  // window.
  qApp->installEventFilter(this);
}

TouchInputAdapter::~TouchInputAdapter() {
  // The application object can be gone by the time the window is destroyed at shutdown, so the
  // filter is removed only while it exists.
  if (qApp != nullptr) qApp->removeEventFilter(this);
}

void TouchInputAdapter::setRoutesTouches(QWidget* widget, bool routes) {
  if (widget != nullptr) widget->setProperty(kRoutesProperty, routes);
}

// Walks from the hit view up to the top. The first widget that takes touches answers yes; a widget
// that takes focus on click answers no unless setRoutesTouches marked it; running out of parents
// answers no. In the tests, a QPushButton inside a view with a recognizer answers no at the button
// itself, while the view answers yes. A widget that both takes touches and takes click focus
// routes, because takesTouches is checked first.
bool TouchInputAdapter::routes(const QWidget* hit) {
  for (const QWidget* widget = hit; widget != nullptr; widget = widget->parentWidget()) {
    if (takesTouches(widget)) return true;
    if (widget->property(kRoutesProperty).toBool()) continue;
    // An ordinary control (a button, a field) keeps Qt's own handling.
    if ((widget->focusPolicy() & Qt::ClickFocus) != 0) return false;
  }
  return false;
}

void TouchInputAdapter::setHitsParent(QWidget* widget) {
  if (widget != nullptr) widget->setProperty(kHitsParentProperty, true);
}

// childAt takes whole pixels, so inWindow is rounded first, and a point with no child hits the
// window itself. The loop then climbs past each widget marked by setHitsParent and stops at the
// first unmarked or parentless one.
QWidget* TouchInputAdapter::hitTest(QWidget* window, const QPointF& inWindow) {
  if (window == nullptr) return nullptr;
  QWidget* hit = window->childAt(inWindow.toPoint());
  if (hit == nullptr) return window;
  while (hit->parentWidget() != nullptr && hit->property(kHitsParentProperty).toBool()) hit = hit->parentWidget();
  return hit;
}

// eventFilter passes only widgets of window_, so mapTo always has a path up to it.
QPointF TouchInputAdapter::toWindow(QWidget* receiver, const QPointF& local) const {
  if (receiver == nullptr || receiver == window_) return local;
  return receiver->mapTo(window_, local);
}

// The previous locations start out equal to the current ones, so a touch that has just begun
// reports 10,20<10,20. The timestamp comes from the platform clock, not from the Qt event.
TouchPtr TouchInputAdapter::makeTouch(int id, TouchType type, const QPointF& inWindow, QWidget* hit, double force) {
  auto touch = std::make_shared<Touch>();
  touch->id = id;
  touch->type = type;
  touch->phase = TouchPhase::began;
  touch->timestamp = platform::Clock::shared()->now();
  touch->preciseLocationInWindow = touch->previousPreciseLocationInWindow = inWindow;
  touch->locationInWindow = touch->previousLocationInWindow = rounded(inWindow);
  touch->force = force;
  touch->view = hit;
  touch->window = window_;
  return touch;
}

// allTouches holds the dispatcher's live touches plus each touch of extra not already among them,
// compared by pointer. A touch that begins or ends in this event is therefore listed even when the
// live list does not hold it.
TouchEvent TouchInputAdapter::eventWith(const Touches& extra) const {
  TouchEvent event(dispatcher_->liveTouches());
  for (const TouchPtr& touch : extra) {
    if (!containsTouch(event.allTouches, touch)) event.allTouches.push_back(touch);
  }
  event.timestamp = platform::Clock::shared()->now();
  return event;
}

// Returning true consumes an event, so Qt's own handling never sees it. Nothing is handled once
// the window is destroyed, and events for other windows pass through. Leaving proximity ends pen
// hover whatever the receiver, but Leave ends mouse hover only when the pointer leaves the window
// itself.
bool TouchInputAdapter::eventFilter(QObject* watched, QEvent* event) {
  if (window_ == nullptr) return false;
  auto* receiver = qobject_cast<QWidget*>(watched);
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      if (receiver == nullptr || receiver->window() != window_) return false;
      return handleTouch(receiver, static_cast<QTouchEvent*>(event));
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
      if (receiver == nullptr || receiver->window() != window_) return false;
      return handleTablet(receiver, static_cast<QTabletEvent*>(event));
    case QEvent::TabletLeaveProximity:
      endHover(true);
      return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
      if (receiver == nullptr || receiver->window() != window_) return false;
      return handleMouse(receiver, static_cast<QMouseEvent*>(event));
    case QEvent::Leave:
      if (receiver == window_) endHover(false);
      return false;
    case QEvent::WindowDeactivate:
      // Releases will not come back to this window.
      if (receiver == window_) cancelMouse();
      return false;
    default:
      return false;
  }
}

// A cancel drops every screen touch at once, whatever its points say, and reports them only if
// there were any.
bool TouchInputAdapter::handleTouch(QWidget* receiver, QTouchEvent* event) {
  const platform::MonoTime when = platform::Clock::shared()->now();
  if (event->type() == QEvent::TouchCancel) {
    Touches cancelled;
    for (auto& [id, touch] : screenTouches_) {
      touch->phase = TouchPhase::cancelled;
      cancelled.push_back(touch);
    }
    screenTouches_.clear();
    if (!cancelled.empty()) dispatcher_->touchesCancelled(cancelled, eventWith(cancelled));
    return true;
  }
  Touches began, moved, ended;
  // Once a sequence has a routed touch, every later event of it is consumed, even one whose points
  // are all unknown.
  bool routedAny = !screenTouches_.empty();
  for (const QEventPoint& point : event->points()) {
    const QPointF inWindow = toWindow(receiver, point.position());
    auto found = screenTouches_.find(point.id());
    switch (point.state()) {
      case QEventPoint::Pressed: {
        QWidget* hit = hitTest(inWindow);
        // A first finger on a view that is not routed is left to Qt. Once one finger is routed,
        // later fingers join the sequence wherever they land.
        if (!routes(hit) && screenTouches_.empty()) continue;
        auto touch = makeTouch(nextId_++, TouchType::direct, inWindow, hit, point.pressure());
        screenTouches_[point.id()] = touch;
        began.push_back(touch);
        routedAny = true;
        break;
      }
      case QEventPoint::Updated:
        if (found == screenTouches_.end()) continue;
        found->second->moveTo(inWindow, when);
        found->second->phase = TouchPhase::moved;
        found->second->force = point.pressure();
        moved.push_back(found->second);
        break;
      case QEventPoint::Released:
        if (found == screenTouches_.end()) continue;
        // The previous sample is replaced only when the release point differs. A release where the
        // last move ended therefore keeps that move's starting point as previous, as in
        // 15,22<10,20.
        if (inWindow != found->second->preciseLocationInWindow) found->second->moveTo(inWindow, when);
        found->second->phase = TouchPhase::ended;
        ended.push_back(found->second);
        screenTouches_.erase(found);
        break;
      // Stationary points land here and are not reported as moved; in the tests, one finger moving
      // while the other is stationary logs a single moved entry.
      default:
        break;
    }
  }
  if (!routedAny) return false;
  // One event serves all three calls and is built after the releases, so the ended touches are
  // still in allTouches. Any of the three lists may be empty.
  const TouchEvent touchEvent = eventWith(ended);
  dispatcher_->touchesBegan(began, touchEvent);
  dispatcher_->touchesMoved(moved, touchEvent);
  dispatcher_->touchesEnded(ended, touchEvent);
  event->accept();
  return true;
}

bool TouchInputAdapter::handleTablet(QWidget* receiver, QTabletEvent* event) {
  // Pens are told apart by their pointing device pointer, which serves only as a map key.
  const void* pen = event->pointingDevice();
  const QPointF inWindow = toWindow(receiver, event->position());
  const platform::MonoTime when = platform::Clock::shared()->now();
  auto found = penTouches_.find(pen);
  switch (event->type()) {
    case QEvent::TabletPress: {
      QWidget* hit = hitTest(inWindow);
      if (event->button() != Qt::LeftButton) {
        // A barrel button: the desktop's pen tap.
        if (!firePencilTap(hit)) return false;
        event->accept();
        return true;
      }
      // A second press from a pen already down, or a press on a view that is not routed, goes to
      // Qt. A new pen touch first ends that pen source's hover.
      if (found != penTouches_.end() || !routes(hit)) return false;
      endHover(true);
      // Each pen keeps the id it first got, because the counter advances only for a new pen. In
      // the tests, the second stroke reuses the first stroke's id.
      auto [idEntry, inserted] = penIds_.try_emplace(pen, nextId_);
      if (inserted) ++nextId_;
      auto touch = makeTouch(idEntry->second, TouchType::pencil, inWindow, hit, event->pressure());
      penTouches_[pen] = touch;
      dispatcher_->touchesBegan({touch}, eventWith({touch}));
      event->accept();
      return true;
    }
    case QEvent::TabletMove:
      if (found == penTouches_.end()) {
        // A pen moving in proximity with no button hovers, and the move still goes on to Qt.
        if (event->buttons() == Qt::NoButton) hoverAt(inWindow, true, event->timestamp());
        return false;
      }
      found->second->moveTo(inWindow, when);
      found->second->phase = TouchPhase::moved;
      found->second->force = event->pressure();
      dispatcher_->touchesMoved({found->second}, eventWith({}));
      event->accept();
      return true;
    case QEvent::TabletRelease: {
      // A release from a pen that has no touch goes to Qt. A release of another button while the
      // tip is down is consumed and leaves the touch open.
      if (found == penTouches_.end() || event->button() != Qt::LeftButton) return found != penTouches_.end();
      TouchPtr touch = found->second;
      penTouches_.erase(found);
      if (inWindow != touch->preciseLocationInWindow) touch->moveTo(inWindow, when);
      touch->phase = TouchPhase::ended;
      dispatcher_->touchesEnded({touch}, eventWith({touch}));
      event->accept();
      return true;
    }
    default:
      return false;
  }
}

bool TouchInputAdapter::handleMouse(QWidget* receiver, QMouseEvent* event) {
  // Qt's stand-in mouse events for touches and pens are not a second finger.
  if (event->source() != Qt::MouseEventNotSynthesized) return false;
  const QPointF inWindow = toWindow(receiver, event->position());
  const platform::MonoTime when = platform::Clock::shared()->now();
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      // A right or middle press is consumed while a left drag is open and otherwise goes to Qt. A
      // double click starts a touch just as a press does.
      if (event->button() != Qt::LeftButton) return mouseTouch_ != nullptr;
      // A press while a drag is still open means its release went elsewhere: that touch is over.
      if (mouseTouch_ != nullptr) cancelMouse();
      QWidget* hit = hitTest(inWindow);
      if (!routes(hit)) return false;
      endHover(false);
      // Mouse touches carry no pressure, so their force is 0.
      mouseTouch_ = makeTouch(nextId_++, TouchType::direct, inWindow, hit, 0);
      mouseTouch_->fromMouse = true;
      dispatcher_->touchesBegan({mouseTouch_}, eventWith({mouseTouch_}));
      return true;
    }
    case QEvent::MouseMove:
      if (mouseTouch_ == nullptr) {
        // A move with a button held but no open touch belongs to a press that was not routed, so
        // it is left to Qt.
        if (event->buttons() == Qt::NoButton) hoverAt(inWindow, false, event->timestamp());
        return false;
      }
      mouseTouch_->moveTo(inWindow, when);
      mouseTouch_->phase = TouchPhase::moved;
      dispatcher_->touchesMoved({mouseTouch_}, eventWith({}));
      return true;
    case QEvent::MouseButtonRelease: {
      if (mouseTouch_ == nullptr) return false;
      // A release of another button while the left one is still down is consumed, and the touch
      // stays open.
      if (event->button() != Qt::LeftButton) return true;
      TouchPtr touch = std::move(mouseTouch_);
      mouseTouch_.reset();
      if (inWindow != touch->preciseLocationInWindow) touch->moveTo(inWindow, when);
      touch->phase = TouchPhase::ended;
      dispatcher_->touchesEnded({touch}, eventWith({touch}));
      return true;
    }
    default:
      return false;
  }
}

// Reports the open mouse touch as cancelled at its last location, without a new sample. It is
// called on window deactivation and when a press finds a drag still open.
void TouchInputAdapter::cancelMouse() {
  if (mouseTouch_ == nullptr) return;
  TouchPtr touch = std::move(mouseTouch_);
  mouseTouch_.reset();
  touch->phase = TouchPhase::cancelled;
  dispatcher_->touchesCancelled({touch}, eventWith({touch}));
}

// toWindow maps each receiver's local point to the window, so the same move seen again at a parent
// has the same point and event time and is skipped.
void TouchInputAdapter::hoverAt(const QPointF& inWindow, bool pen, quint64 eventTime) {
  // A move no child takes travels up to the window and passes the filter once per step.
  if (lastHover_ && lastHover_->pen == pen && lastHover_->time == eventTime && lastHover_->point == inWindow) return;
  lastHover_ = LastHover{pen, eventTime, inWindow};
  std::vector<std::shared_ptr<HoverGestureRecognizer>> under;
  // Collects the enabled hover recognizers on the path from the hit view upward, innermost first.
  for (QWidget* widget = hitTest(inWindow); widget != nullptr; widget = widget->parentWidget()) {
    for (const auto& recognizer : GestureRecognizer::recognizersOf(widget)) {
      auto hover = std::dynamic_pointer_cast<HoverGestureRecognizer>(recognizer);
      if (hover && hover->isEnabled()) under.push_back(hover);
    }
  }
  // Those no longer under the pointer end; the rest move (entering first when new).
  std::vector<Hovering> still;
  // Entries whose recognizer is gone are dropped, and entries of the other source are kept as they
  // are, so mouse and pen hovers end independently. In the tests, a move at 20,20 of the window
  // leaves area_ off the path, and its recognizer exits.
  for (const Hovering& entry : hovering_) {
    auto recognizer = entry.recognizer.lock();
    if (!recognizer) continue;
    if (entry.pen != pen || std::find(under.begin(), under.end(), recognizer) != under.end()) {
      still.push_back(entry);
    } else {
      recognizer->hoverExited();
    }
  }
  hovering_ = std::move(still);
  // Every recognizer under the pointer gets hoverMoved; new ones are added to hovering_ first.
  for (const auto& recognizer : under) {
    const bool known = std::any_of(hovering_.begin(), hovering_.end(),
                                   [&](const Hovering& entry) { return entry.recognizer.lock() == recognizer; });
    if (!known) hovering_.push_back({recognizer, pen});
    recognizer->hoverMoved(window_, inWindow);
  }
}

// Clearing lastHover_ keeps the next move from being taken for a repeat.
void TouchInputAdapter::endHover(bool pen) {
  lastHover_.reset();
  std::vector<Hovering> still;
  std::vector<std::shared_ptr<HoverGestureRecognizer>> ending;
  for (const Hovering& entry : hovering_) {
    if (entry.pen != pen) {
      still.push_back(entry);
    } else if (auto recognizer = entry.recognizer.lock()) {
      ending.push_back(recognizer);
    }
  }
  hovering_ = std::move(still);
  // The exits run only after hovering_ has been reduced to the other source's entries.
  for (const auto& recognizer : ending) recognizer->hoverExited();
}

// Every pencil interaction on every widget from the hit view upward is tapped, not just the
// nearest one. The result says whether any interaction was found.
bool TouchInputAdapter::firePencilTap(QWidget* hit) {
  bool any = false;
  for (QWidget* widget = hit; widget != nullptr; widget = widget->parentWidget()) {
    for (const auto& interaction : PencilInteraction::interactionsOf(widget)) {
      interaction->tap();
      any = true;
    }
  }
  return any;
}

}  // namespace ui
