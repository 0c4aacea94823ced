/*
 * Implements the stock recognizers on top of the base class's touch steps: a pan that turns the
 * centroid of its followed touches into a translation and a velocity, a pinch that scales by the
 * spread of its first two touches, a one-touch base shared by tap and long press, and a hover
 * recognizer. Each override reads the base's followed touches, which already include touches that
 * just began and still include touches that are ending, and moves the state machine with setState.
 * Pan and pinch keep their reference points consistent as touches join or leave. Long press arms a
 * main-queue timer that only holds the recognizer weakly. Hover is driven by hoverEntered,
 * hoverMoved and hoverExited rather than by touch sequences.
 */
#include "ui/gesture_recognizers.h"

#include <QLineF>

#include <cmath>

#include "platform/clock.h"
#include "platform/main_queue.h"

namespace ui {

namespace {

double distance(const QPointF& a, const QPointF& b) { return QLineF(a, b).length(); }

platform::MonoTime now() { return platform::Clock::shared()->now(); }

// Strictly greater, so a move of exactly kGestureSlop still counts as staying in place.
bool beyondSlop(const QPointF& a, const QPointF& b) { return distance(a, b) > kGestureSlop; }

}  // namespace

// --- pan ------------------------------------------------------------------------------------

Touches PanGestureRecognizer::counted() const {
  // Only the first maximumTouches_ followed touches count; any beyond that take no part in the
  // centroid.
  Touches out = touches();
  if (static_cast<int>(out.size()) > maximumTouches_) out.resize(static_cast<std::size_t>(maximumTouches_));
  return out;
}

// Mean of the precise window locations; with no touches it returns (0,0).
QPointF PanGestureRecognizer::centroid() const {
  const Touches followed = counted();
  if (followed.empty()) return {};
  QPointF sum;
  for (const TouchPtr& touch : followed) sum += touch->preciseLocationInWindow;
  return sum / static_cast<double>(followed.size());
}

// The set of touches changed: keep the translation continuous.
void PanGestureRecognizer::rebase() {
  // Folds the translation so far into accumulated_ and restarts from the new centroid, so
  // translationIn does not jump when the set of touches changes. For example, anchor (0,0) and
  // last centroid (0,10) add (0,10); whatever the new centroid is, the translation stays (0,10).
  accumulated_ += lastCentroid_ - anchor_;
  anchor_ = centroid();
  lastCentroid_ = anchor_;
}

QPointF PanGestureRecognizer::translationIn(const QWidget* view) const {
  (void)view;
  // Always in window coordinates; the view argument is ignored.
  return accumulated_ + (lastCentroid_ - anchor_);
}

void PanGestureRecognizer::setTranslation(const QPointF& translation, const QWidget* view) {
  (void)view;
  // Zeroes the live delta so translationIn returns exactly `translation` until the next move.
  accumulated_ = translation;
  anchor_ = lastCentroid_;
}

QPointF PanGestureRecognizer::velocityIn(const QWidget* view) const {
  (void)view;
  return velocity_;
}

void PanGestureRecognizer::touchesBegan(const Touches& touches, const TouchEvent& event) {
  (void)touches;
  (void)event;
  // Equal counts mean these are the first touches of the sequence, so everything starts from zero;
  // a touch joining later rebases instead.
  if (numberOfTouches() == static_cast<int>(touches.size())) {
    accumulated_ = {};
    anchor_ = centroid();
    lastCentroid_ = anchor_;
  } else {
    rebase();
  }
  lastTime_ = now();
}

void PanGestureRecognizer::touchesMoved(const Touches& touches, const TouchEvent& event) {
  (void)touches;
  (void)event;
  const QPointF current = centroid();
  const platform::MonoTime time = now();
  const double seconds = std::chrono::duration<double>(time - lastTime_).count();
  // Two moves with the same timestamp keep the previous velocity instead of dividing by zero.
  if (seconds > 0) velocity_ = (current - lastCentroid_) / seconds;
  lastCentroid_ = current;
  lastTime_ = time;
  const int count = numberOfTouches();
  if (state() == GestureState::possible) {
    if (count < minimumTouches_) return;
    // Trace with a minimum of 2: a at (60,60), then b at (100,60) rebases the anchor to (80,60);
    // moving a to (60,80) gives centroid (80,70), a translation of (0,10), and the pan begins if
    // that reaches the slop.
    const QPointF moved = translationIn(nullptr);
    if (std::hypot(moved.x(), moved.y()) >= kGestureSlop) setState(GestureState::began);
    return;
  }
  if (state() == GestureState::began || state() == GestureState::changed) setState(GestureState::changed);
}

void PanGestureRecognizer::touchesEnded(const Touches& touches, const TouchEvent& event) {
  (void)event;
  // The followed touches still hold the ending ones here, so they are subtracted to get what
  // stays.
  const int remaining = numberOfTouches() - static_cast<int>(touches.size());
  if (state() == GestureState::began || state() == GestureState::changed) {
    // Too few touches left ends the pan; otherwise it carries on with the rest and only
    // re-anchors.
    if (remaining < minimumTouches_) {
      setState(GestureState::ended);
    } else {
      // The followed set shrinks after this call; rebase on the touches that stay.
      accumulated_ += lastCentroid_ - anchor_;
      QPointF sum;
      int stay = 0;
      for (const TouchPtr& touch : this->touches()) {
        if (containsTouch(touches, touch)) continue;
        sum += touch->preciseLocationInWindow;
        ++stay;
      }
      // centroid() would still include the leaving touches, so the new anchor is averaged over the
      // staying ones by hand.
      anchor_ = lastCentroid_ = stay > 0 ? sum / stay : QPointF();
    }
  } else if (state() == GestureState::possible && remaining == 0) {
    // A pan that never began stays possible while any touch is down and fails only at the last
    // lift.
    setState(GestureState::failed);
  }
}

void PanGestureRecognizer::touchesCancelled(const Touches& touches, const TouchEvent& event) {
  (void)touches;
  (void)event;
  if (state() == GestureState::began || state() == GestureState::changed) {
    setState(GestureState::cancelled);
  } else if (state() == GestureState::possible) {
    setState(GestureState::failed);
  }
}

void PanGestureRecognizer::reset() {
  accumulated_ = anchor_ = lastCentroid_ = velocity_ = {};
}

// --- pinch ----------------------------------------------------------------------------------

double PinchGestureRecognizer::spread() const {
  const Touches& followed = touches();
  // Uses the first two followed touches only; fewer than two give 0, which touchesMoved treats as
  // no start spread.
  if (followed.size() < 2) return 0;
  return distance(followed[0]->preciseLocationInWindow, followed[1]->preciseLocationInWindow);
}

QPointF PinchGestureRecognizer::locationIn(const QWidget* view) const {
  const Touches& followed = touches();
  // With no touches it returns the centre saved at the last lift; with one, that touch's own
  // location.
  if (followed.size() < 2) return followed.empty() ? lastCentre_ : followed[0]->locationIn(view);
  const QPointF centre = (followed[0]->preciseLocationInWindow + followed[1]->preciseLocationInWindow) / 2.0;
  return followed[0]->toView(view, centre);
}

void PinchGestureRecognizer::touchesBegan(const Touches& touches, const TouchEvent& event) {
  (void)touches;
  (void)event;
  // The start spread is fixed when the second touch arrives while still possible, so the scale is
  // measured from that moment.
  if (numberOfTouches() == 2 && state() == GestureState::possible) {
    startSpread_ = spread();
    scale_ = 1;
  }
}

void PinchGestureRecognizer::touchesMoved(const Touches& touches, const TouchEvent& event) {
  (void)touches;
  (void)event;
  if (numberOfTouches() < 2 || startSpread_ <= 0) return;
  const double current = spread();
  // Scale is a ratio (start 100, now 150 gives 1.5), but beginning needs an absolute change of
  // kStartDistance in window pixels.
  scale_ = current / startSpread_;
  if (state() == GestureState::possible) {
    if (std::abs(current - startSpread_) >= kStartDistance) setState(GestureState::began);
    return;
  }
  if (state() == GestureState::began || state() == GestureState::changed) setState(GestureState::changed);
}

void PinchGestureRecognizer::touchesEnded(const Touches& touches, const TouchEvent& event) {
  (void)event;
  // Saved before the touches leave, so locationIn still has a centre once none are followed.
  lastCentre_ = locationIn(nullptr);
  const int remaining = numberOfTouches() - static_cast<int>(touches.size());
  if (state() == GestureState::began || state() == GestureState::changed) {
    if (remaining < 2) setState(GestureState::ended);
  } else if (state() == GestureState::possible && remaining == 0) {
    setState(GestureState::failed);
  }
}

void PinchGestureRecognizer::touchesCancelled(const Touches& touches, const TouchEvent& event) {
  (void)touches;
  (void)event;
  setState(state() == GestureState::possible ? GestureState::failed : GestureState::cancelled);
}

void PinchGestureRecognizer::reset() {
  startSpread_ = 0;
  scale_ = 1;
}

// --- one touch ------------------------------------------------------------------------------

QPointF SingleTouchGestureRecognizer::locationIn(const QWidget* view) const {
  // last_ is refreshed only by strayed(); without a touch the location is (0,0).
  return touch_ ? touch_->toView(view, last_) : QPointF();
}

bool SingleTouchGestureRecognizer::follow(const Touches& touches) {
  // Only one touch per sequence is followed: a second begin, or a begin with several touches,
  // fails a recognizer that is still possible and skips the caller's start setup.
  if (touch_ || touches.size() != 1) {
    if (state() == GestureState::possible) setState(GestureState::failed);
    return false;
  }
  touch_ = touches.front();
  start_ = last_ = touch_->locationInWindow;
  return true;
}

bool SingleTouchGestureRecognizer::strayed() {
  if (!touch_) return false;
  last_ = touch_->locationInWindow;
  // Also refreshes last_, which some callers want even when they ignore the result.
  return beyondSlop(start_, last_);
}

// --- tap ------------------------------------------------------------------------------------

void TapGestureRecognizer::touchesBegan(const Touches& touches, const TouchEvent& event) {
  (void)event;
  if (follow(touches)) startTime_ = now();
}

void TapGestureRecognizer::touchesMoved(const Touches& touches, const TouchEvent& event) {
  (void)touches;
  (void)event;
  if (strayed()) setState(GestureState::failed);
}

void TapGestureRecognizer::touchesEnded(const Touches& touches, const TouchEvent& event) {
  (void)event;
  // Lifts of touches this recognizer does not follow are ignored.
  if (!isFollowed(touches)) return;
  const bool quick = Seconds(now() - startTime_) <= kMaximumDuration;
  // Both the duration and the slop are checked at the lift; a tap goes straight from possible to
  // recognized. The tests show 100 ms passing and 400 ms failing.
  setState(quick && !strayed() ? kGestureRecognized : GestureState::failed);
}

void TapGestureRecognizer::touchesCancelled(const Touches& touches, const TouchEvent& event) {
  (void)touches;
  (void)event;
  setState(GestureState::failed);
}

// --- long press -----------------------------------------------------------------------------

void LongPressGestureRecognizer::touchesBegan(const Touches& touches, const TouchEvent& event) {
  (void)event;
  if (!follow(touches)) return;
  // The timer holds only a weak reference, so a recognizer destroyed before it fires is never
  // touched.
  std::weak_ptr<GestureRecognizer> weak = weak_from_this();
  timer_ = platform::MainQueue::shared()->after(std::chrono::duration_cast<platform::Duration>(kMinimumPressDuration),
                                                [weak] {
                                                  auto self = std::static_pointer_cast<LongPressGestureRecognizer>(weak.lock());
                                                  // A timer that fires after a failure, a reset or the
                                                  // loss of the touch does nothing.
                                                  if (self && self->touch_ && self->state() == GestureState::possible) {
                                                    self->setState(GestureState::began);
                                                  }
                                                });
}

void LongPressGestureRecognizer::touchesMoved(const Touches& touches, const TouchEvent& event) {
  (void)touches;
  (void)event;
  const bool beyond = strayed();
  if (state() == GestureState::possible) {
    if (beyond) {
      timer_.cancel();
      setState(GestureState::failed);
    }
  } else if (state() == GestureState::began || state() == GestureState::changed) {
    setState(GestureState::changed);
  }
}

void LongPressGestureRecognizer::touchesEnded(const Touches& touches, const TouchEvent& event) {
  (void)event;
  if (!isFollowed(touches)) return;
  timer_.cancel();
  // Called only to bring last_ to the lift point for locationIn.
  strayed();
  // A lift before the timer fires fails the press; after it began, the press ends.
  setState(state() == GestureState::possible ? GestureState::failed : GestureState::ended);
}

void LongPressGestureRecognizer::touchesCancelled(const Touches& touches, const TouchEvent& event) {
  (void)touches;
  (void)event;
  timer_.cancel();
  setState(state() == GestureState::possible ? GestureState::failed : GestureState::cancelled);
}

void LongPressGestureRecognizer::reset() {
  timer_.cancel();
  SingleTouchGestureRecognizer::reset();
}

// --- hover ----------------------------------------------------------------------------------

QPointF HoverGestureRecognizer::locationIn(const QWidget* view) const {
  // A bare Touch carrying only the window is used to reach toView's mapping.
  Touch mapper;
  mapper.window = window_;
  return mapper.toView(view, location_);
}

void HoverGestureRecognizer::didAttach(QWidget* view) {
  // Moves without a button and pen hover only reach widgets that ask for them.
  view->setMouseTracking(true);
  view->setAttribute(Qt::WA_TabletTracking);
}

void HoverGestureRecognizer::hoverEntered(QWidget* window, const QPointF& inWindow) {
  // A disabled recognizer ignores entries and moves, but not exits.
  if (!isEnabled()) return;
  window_ = window;
  // Hover locations are rounded to whole pixels.
  location_ = QPointF(std::round(inWindow.x()), std::round(inWindow.y()));
  // A repeated enter while hovering only updates the location.
  if (hovering_) return;
  hovering_ = true;
  // A recognizer still in a final state is reset first; hovering_ is set again afterwards in case
  // the reset clears it.
  if (state() != GestureState::possible) performReset(), hovering_ = true;
  setState(GestureState::began);
}

void HoverGestureRecognizer::hoverMoved(QWidget* window, const QPointF& inWindow) {
  if (!isEnabled()) return;
  if (!hovering_) {
    // A move with no prior enter acts as the enter.
    hoverEntered(window, inWindow);
    return;
  }
  window_ = window;
  location_ = QPointF(std::round(inWindow.x()), std::round(inWindow.y()));
  setState(GestureState::changed);
}

void HoverGestureRecognizer::hoverExited() {
  if (!hovering_) return;
  hovering_ = false;
  setState(GestureState::ended);
  // Reset at once, because no lifted touch sequence will schedule a reset for hover.
  performReset();
}

}  // namespace ui
