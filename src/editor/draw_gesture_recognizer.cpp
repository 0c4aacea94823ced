#include "editor/draw_gesture_recognizer.h"

#include <chrono>
#include <utility>

#include "platform/main_queue.h"

namespace velto {

using ui::GestureState;

std::shared_ptr<DrawGestureRecognizer> DrawGestureRecognizer::create(
    std::weak_ptr<DrawGestureRecognizerDelegate> delegate, QWidget* interestedView, Mapping mapping) {
  return std::shared_ptr<DrawGestureRecognizer>(
      new DrawGestureRecognizer(std::move(delegate), interestedView, std::move(mapping)));
}

DrawGestureRecognizer::DrawGestureRecognizer(std::weak_ptr<DrawGestureRecognizerDelegate> delegate,
                                             QWidget* interestedView, Mapping mapping)
    : delegate_(std::move(delegate)), interestedView_(interestedView), mapping_(std::move(mapping)) {}

DrawGestureRecognizer::~DrawGestureRecognizer() { timer_.cancel(); }

QPointF DrawGestureRecognizer::location(const ui::Touch& touch) const {
  const QPointF point = touch.preciseLocationIn(interestedView_);
  return mapping_ ? mapping_(point) : point;
}

QPointF DrawGestureRecognizer::previousLocation(const ui::Touch& touch) const {
  const QPointF point = touch.precisePreviousLocationIn(interestedView_);
  return mapping_ ? mapping_(point) : point;
}

ui::TouchPtr DrawGestureRecognizer::followedTouch() const {
  if (const auto* pending = std::get_if<Pending>(&stage_)) return pending->touch;
  if (const auto* tracking = std::get_if<Tracking>(&stage_)) return tracking->touch;
  return nullptr;
}

void DrawGestureRecognizer::touchesBegan(const ui::Touches& touches, const ui::TouchEvent& event) {
  if (touches.empty()) return;
  if (std::holds_alternative<Pending>(stage_)) {
    timer_.cancel();
    setState(GestureState::failed);
    return;
  }
  if (std::holds_alternative<Tracking>(stage_)) return;
  if (touches.size() >= 2) {
    setState(GestureState::failed);
    return;
  }
  // The first touch of the whole set; the event may also carry touches this recognizer does not
  // follow (another type), so fall back to the one it was given.
  ui::TouchPtr touch = touches.front();
  if (!event.allTouches.empty() && ui::containsTouch(touches, event.allTouches.front())) {
    touch = event.allTouches.front();
  }
  stage_ = Pending{touch, location(*touch)};
  // A pen or the mouse begins on the next turn of the main queue rather than at once, so the press
  // still reaches the view it landed on (the scroll view's margin reports single touches); what
  // the touch does until then is queued and replayed like a finger's.
  const bool waits = touch->type != ui::TouchType::pencil && !touch->fromMouse;
  const auto delay = waits ? std::chrono::duration_cast<platform::Duration>(kDrawGestureDelay) : platform::Duration::zero();
  std::weak_ptr<ui::GestureRecognizer> weak = weak_from_this();
  timer_ = platform::MainQueue::shared()->after(delay,
                                                [weak] {
                                                  if (auto self = std::static_pointer_cast<DrawGestureRecognizer>(weak.lock())) {
                                                    self->timerFired();
                                                  }
                                                });
  setState(GestureState::possible);
}

void DrawGestureRecognizer::timerFired() {
  timer_ = {};
  if (state() != GestureState::possible) return;
  beginStroke();
}

void DrawGestureRecognizer::beginStroke() {
  const auto* pending = std::get_if<Pending>(&stage_);
  if (pending == nullptr) return;
  const ui::TouchPtr touch = pending->touch;
  // The press point, not where the touch has got to since: a shape is anchored where it was
  // pressed.
  const QPointF point = pending->start;
  auto delegate = delegate_.lock();
  if (!delegate || !delegate->drawGestureDidBegin(point)) {
    setState(GestureState::cancelled);
    return;
  }
  delegate.reset();  // the delegate may go during the replay
  setState(GestureState::began);
  stage_ = Tracking{touch};
  if (touch->type == ui::TouchType::pencil) {
    if (auto current = delegate_.lock()) current->drawGestureDidUseStylus();
  }
  const std::vector<DelayedTouch> replay = std::move(delayed_);
  delayed_.clear();
  for (const DelayedTouch& entry : replay) {
    auto current = delegate_.lock();
    switch (entry.kind) {
      case DelayedTouch::Kind::moved:
        if (current) current->drawGestureDidMove(entry.from, entry.to);
        setState(GestureState::changed);
        break;
      case DelayedTouch::Kind::ended:
        if (current) current->drawGestureDidEnd(entry.to);
        setState(GestureState::ended);
        break;
      case DelayedTouch::Kind::cancelled:
        if (current) current->drawGestureWasCancelled(entry.to);
        setState(GestureState::cancelled);
        stage_ = Invalid{};
        break;
    }
  }
}

void DrawGestureRecognizer::touchesMoved(const ui::Touches& touches, const ui::TouchEvent& event) {
  if (state() == GestureState::failed || state() == GestureState::cancelled) return;
  const ui::TouchPtr touch = followedTouch();
  if (!touch || !ui::containsTouch(touches, touch)) return;
  ui::Touches samples = event.coalescedTouchesFor(touch->id);
  if (samples.empty()) samples.push_back(touch);
  const bool pending = state() == GestureState::possible;
  for (const ui::TouchPtr& sample : samples) {
    const QPointF from = previousLocation(*sample);
    const QPointF to = location(*sample);
    if (from == to) continue;  // exact comparison: only an unchanged sample is skipped
    if (pending) {
      delayed_.push_back({DelayedTouch::Kind::moved, from, to});
    } else if (auto delegate = delegate_.lock()) {
      delegate->drawGestureDidMove(from, to);
    }
  }
  if (!pending) setState(GestureState::changed);
}

void DrawGestureRecognizer::touchesEnded(const ui::Touches& touches, const ui::TouchEvent& event) {
  (void)event;
  if (state() == GestureState::failed || state() == GestureState::cancelled) return;
  const ui::TouchPtr touch = followedTouch();
  if (!touch || !ui::containsTouch(touches, touch)) return;
  const QPointF point = location(*touch);
  if (state() == GestureState::possible) {
    delayed_.push_back({DelayedTouch::Kind::ended, {}, point});
    return;
  }
  if (auto delegate = delegate_.lock()) delegate->drawGestureDidEnd(point);
  setState(GestureState::ended);
}

void DrawGestureRecognizer::touchesCancelled(const ui::Touches& touches, const ui::TouchEvent& event) {
  (void)event;
  const ui::TouchPtr touch = followedTouch();
  if (!touch || !ui::containsTouch(touches, touch)) return;
  const QPointF point = location(*touch);
  if (state() == GestureState::possible) {
    delayed_.push_back({DelayedTouch::Kind::cancelled, {}, point});
    return;
  }
  if (auto delegate = delegate_.lock()) delegate->drawGestureWasCancelled(point);
  setState(GestureState::cancelled);
  stage_ = Invalid{};
}

void DrawGestureRecognizer::reset() {
  timer_.cancel();
  timer_ = {};
  stage_ = Invalid{};
  delayed_.clear();
  // At the next turn: the reset comes in the middle of the dispatch of the last touch.
  for (auto& work : std::exchange(idleWork_, {})) platform::MainQueue::shared()->async(std::move(work));
}

void DrawGestureRecognizer::performWhenIdle(std::function<void()> work) {
  if (!work) return;
  if (std::holds_alternative<Invalid>(stage_)) {
    work();
    return;
  }
  idleWork_.push_back(std::move(work));
}

}  // namespace velto
