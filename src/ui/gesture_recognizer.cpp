/*
 * Recognizes gestures from raw touches and arbitrates between competing recognizers and the views
 * under the touches. Each GestureRecognizer lives in a hidden RecognizerHolder child of the view
 * it is attached to. When touches begin, TouchDispatcher gathers the enabled recognizers of the
 * hit view and its ancestors into participants_ and feeds each one the touches it accepts. It then
 * forwards the touches to TouchView targets, possibly held back while a ContentTouchDelaying
 * ancestor asks for a delay. A recognizer's setState runs its actions and reports to
 * recognizerChanged, which fails its rivals and cancels the views when it wins. Once the last live
 * touch lifts, finished recognizers are withdrawn and reset in a deferred flush.
 */
#include "ui/gesture_recognizer.h"

#include <algorithm>

#include "platform/main_queue.h"

namespace ui {

namespace {

// The holder is found again by this object name among the view's direct children.
constexpr const char* kHolderName = "velto.gestureRecognizers";

// A child of the view that owns its recognizers, so they go when the view goes.
class RecognizerHolder : public QObject {
 public:
  explicit RecognizerHolder(QWidget* view) : QObject(view) { setObjectName(kHolderName); }
  std::vector<std::shared_ptr<GestureRecognizer>> recognizers;
};

// With create set, a missing holder is made as a child of the view. const_cast is needed because
// parenting takes a non-const QObject.
RecognizerHolder* holderOf(const QWidget* view, bool create) {
  if (view == nullptr) return nullptr;
  auto* found = view->findChild<QObject*>(kHolderName, Qt::FindDirectChildrenOnly);
  // The static_cast relies on only RecognizerHolder objects carrying this name.
  if (found != nullptr) return static_cast<RecognizerHolder*>(found);
  return create ? new RecognizerHolder(const_cast<QWidget*>(view)) : nullptr;
}

bool isFinal(GestureState state) {
  return state == GestureState::ended || state == GestureState::cancelled || state == GestureState::failed;
}

bool isActive(GestureState state) { return state == GestureState::began || state == GestureState::changed; }

// Keeps the order of `touches` and only the entries also present in `followed`.
Touches intersect(const Touches& touches, const Touches& followed) {
  Touches out;
  for (const TouchPtr& touch : touches) {
    if (containsTouch(followed, touch)) out.push_back(touch);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

GestureRecognizer::GestureRecognizer() = default;
GestureRecognizer::~GestureRecognizer() = default;

void GestureRecognizer::attach(QWidget* view) {
  // The shared pointer is taken before detach, which may drop the old holder's reference. The same
  // pointer is then stored in the new holder.
  auto self = shared_from_this();
  // Detaching first keeps the recognizer in at most one view's holder.
  detach();
  if (view == nullptr) return;
  holderOf(view, true)->recognizers.push_back(self);
  view_ = view;
  didAttach(view);
}

void GestureRecognizer::detach() {
  auto self = shared_from_this();  // keeps this alive while the holder lets go
  if (RecognizerHolder* holder = holderOf(view_, false)) {
    auto& list = holder->recognizers;
    // Removes every entry of this recognizer from the old view's list.
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
  }
  view_ = nullptr;
}

std::vector<std::shared_ptr<GestureRecognizer>> GestureRecognizer::recognizersOf(const QWidget* view) {
  RecognizerHolder* holder = holderOf(view, false);
  // Returns a copy, so callers may iterate while recognizers attach or detach during callbacks.
  return holder != nullptr ? holder->recognizers : std::vector<std::shared_ptr<GestureRecognizer>>{};
}

void GestureRecognizer::setEnabled(bool enabled) {
  // Enabling only sets the flag. Disabling also ends a sequence in progress.
  if (enabled == enabled_) return;
  if (enabled) {
    enabled_ = true;
    return;
  }
  auto self = shared_from_this();
  // A sequence is in progress if the recognizer took touches or left possible.
  if (engaged_ || state_ != GestureState::possible) {
    if (!touches_.empty()) {
      // The subclass receives a copy of the followed touches rather than touches_ itself.
      const Touches cancelled = touches_;
      TouchEvent event(cancelled);
      touchesCancelled(cancelled, event);
    }
    // began or changed turns into cancelled and possible into failed. Final states stay as they
    // are.
    if (!isFinal(state_)) setState(isActive(state_) ? GestureState::cancelled : GestureState::failed);
    performReset();
  }
  enabled_ = false;
  // Leaving the participants means the dispatcher stops feeding it the current touches.
  if (auto dispatcher = dispatcher_.lock()) dispatcher->withdraw(*this);
}

bool GestureRecognizer::allowsTouchType(TouchType type) const {
  return std::find(allowedTouchTypes_.begin(), allowedTouchTypes_.end(), type) != allowedTouchTypes_.end();
}

void GestureRecognizer::requireToFail(const std::shared_ptr<GestureRecognizer>& other) {
  // Null and self are ignored. Repeated calls add repeated entries.
  if (other && other.get() != this) requiredToFail_.push_back(other);
}

void GestureRecognizer::setRecognizesSimultaneouslyWith(const std::shared_ptr<GestureRecognizer>& other) {
  if (!other || other.get() == this) return;
  simultaneous_.push_back(other);
  // Both sides record the pairing as weak pointers, so the pair keeps neither alive.
  other->simultaneous_.push_back(weak_from_this());
}

bool GestureRecognizer::recognizesSimultaneouslyWith(const GestureRecognizer& other) const {
  return std::any_of(simultaneous_.begin(), simultaneous_.end(),
                     [&](const std::weak_ptr<GestureRecognizer>& weak) { return weak.lock().get() == &other; });
}

QPointF GestureRecognizer::locationIn(const QWidget* target) const {
  // Returns the centroid of the followed touches, or (0,0) with none. For example, touches at
  // (10,20) and (30,40) give (20,30).
  if (touches_.empty()) return {};
  QPointF sum;
  for (const TouchPtr& touch : touches_) sum += touch->locationIn(target);
  return sum / static_cast<double>(touches_.size());
}

void GestureRecognizer::handleTouchesBegan(const Touches& touches, const TouchEvent& event) {
  if (!enabled_ || touches.empty()) return;
  // engaged_ marks a recognizer that took touches in this sequence. waitsForFailure and
  // recognizerChanged only consider engaged ones.
  engaged_ = true;
  for (const TouchPtr& touch : touches) {
    if (!containsTouch(touches_, touch)) touches_.push_back(touch);
  }
  touchesBegan(touches, event);
}

void GestureRecognizer::handleTouchesMoved(const Touches& touches, const TouchEvent& event) {
  if (!enabled_ || touches.empty()) return;
  touchesMoved(touches, event);
}

void GestureRecognizer::handleTouchesEnded(const Touches& touches, const TouchEvent& event) {
  if (!enabled_ || touches.empty()) return;
  touchesEnded(touches, event);
  // Forgetting after the callback lets the subclass still see the ending touches in touches_.
  forget(touches);
}

void GestureRecognizer::handleTouchesCancelled(const Touches& touches, const TouchEvent& event) {
  if (!enabled_ || touches.empty()) return;
  touchesCancelled(touches, event);
  forget(touches);
}

void GestureRecognizer::forget(const Touches& touches) {
  touches_.erase(std::remove_if(touches_.begin(), touches_.end(),
                                [&](const TouchPtr& touch) { return containsTouch(touches, touch); }),
                 touches_.end());
}

// Puts the recognizer back to possible and clears all per-sequence state before the subclass's
// reset hook runs.
void GestureRecognizer::performReset() {
  state_ = GestureState::possible;
  heldState_.reset();
  touches_.clear();
  sequenceType_.reset();
  engaged_ = false;
  reset();
}

bool GestureRecognizer::waitsForFailure() const {
  return std::any_of(requiredToFail_.begin(), requiredToFail_.end(), [](const std::weak_ptr<GestureRecognizer>& weak) {
    auto other = weak.lock();
    // Only a required recognizer that is engaged, enabled and still possible blocks. One that
    // never got touches, or has already failed or recognized, does not.
    return other && other->engaged_ && other->enabled_ && other->state_ == GestureState::possible;
  });
}

void GestureRecognizer::applyHeldState() {
  // A held state is applied once nothing it requires is still undecided. recognizerChanged calls
  // this when another recognizer fails.
  if (!heldState_ || waitsForFailure()) return;
  const GestureState held = *heldState_;
  heldState_.reset();
  setState(held);
}

void GestureRecognizer::setState(GestureState state) {
  // Repeating the current state is ignored, except changed, which runs the actions each time.
  if (state == state_ && state != GestureState::changed) return;
  // Only the move from possible to began or ended waits. For example, a tap that requires a double
  // tap to fail keeps ended in heldState_ until that double tap fails.
  const bool recognizing = state_ == GestureState::possible &&
                           (state == GestureState::began || state == GestureState::ended);
  if (recognizing && waitsForFailure()) {
    heldState_ = state;
    return;
  }
  if (state == GestureState::failed || state == GestureState::cancelled) heldState_.reset();
  // Keeps the recognizer alive while its actions run, since an action may detach it.
  auto self = shared_from_this();
  state_ = state;
  if (state != GestureState::failed && state != GestureState::possible) {
    // Actions run from a copy, so an action may add or remove targets.
    const std::vector<Action> targets = targets_;
    for (const Action& action : targets) action(*this);
  }
  if (auto dispatcher = dispatcher_.lock()) dispatcher->recognizerChanged(*this);
}

// ---------------------------------------------------------------------------------------------

TouchDispatcher::~TouchDispatcher() {
  // Pending delay timers are stopped so that no held delivery is released later.
  for (ViewDelivery& delivery : deliveries_) delivery.timer.cancel();
}

void TouchDispatcher::touchesBegan(const Touches& touches, const TouchEvent& event) {
  if (touches.empty()) return;
  // At the start of a new sequence, resets still queued from the last one run first, so finished
  // recognizers start at possible before being gathered.
  if (live_.empty()) flushResets();
  for (const TouchPtr& touch : touches) {
    if (!containsTouch(live_, touch)) live_.push_back(touch);
    // Walks from the hit view up through its ancestors, so recognizers of nearer views join first.
    for (QWidget* widget = touch->view; widget != nullptr; widget = widget->parentWidget()) {
      for (const auto& recognizer : GestureRecognizer::recognizersOf(widget)) {
        if (!recognizer->receivesTouches() || !recognizer->isEnabled()) continue;
        if (std::find(participants_.begin(), participants_.end(), recognizer) == participants_.end()) {
          participants_.push_back(recognizer);
        }
      }
    }
  }
  step(Step::began, touches, event);
}

void TouchDispatcher::touchesMoved(const Touches& touches, const TouchEvent& event) {
  step(Step::moved, touches, event);
}

void TouchDispatcher::touchesEnded(const Touches& touches, const TouchEvent& event) {
  step(Step::ended, touches, event);
}

void TouchDispatcher::touchesCancelled(const Touches& touches, const TouchEvent& event) {
  step(Step::cancelled, touches, event);
}

void TouchDispatcher::step(Step which, const Touches& touches, const TouchEvent& event) {
  if (touches.empty()) return;
  // Keeps the dispatcher alive while recognizer and view callbacks run.
  auto self = shared_from_this();
  if (which == Step::ended || which == Step::cancelled) {
    // Finished touches leave live_ first, so the live_.empty() check after delivery sees the end
    // of the sequence.
    live_.erase(std::remove_if(live_.begin(), live_.end(),
                               [&](const TouchPtr& touch) { return containsTouch(touches, touch); }),
                live_.end());
  }
  // Iterates a copy and skips entries withdrawn by earlier callbacks in the same step.
  const auto participants = participants_;
  for (const auto& recognizer : participants) {
    if (std::find(participants_.begin(), participants_.end(), recognizer) == participants_.end()) continue;
    if (!recognizer->isEnabled() || isFinal(recognizer->state())) {
      // Disabled or finished recognizers still drop ending touches, so touches_ does not keep
      // stale entries.
      if (which == Step::ended || which == Step::cancelled) recognizer->forget(touches);
      continue;
    }
    // The dispatcher link is refreshed on each step so that setState can report back.
    recognizer->dispatcher_ = weak_from_this();
    Touches mine;
    if (which == Step::began) {
      for (const TouchPtr& touch : touches) {
        if (!recognizer->allowsTouchType(touch->type)) continue;
        // The first accepted touch fixes the sequence's type. Later touches of another type are
        // skipped for this recognizer.
        if (recognizer->requiresExclusiveTouchType()) {
          if (!recognizer->sequenceType_) recognizer->sequenceType_ = touch->type;
          if (*recognizer->sequenceType_ != touch->type) continue;
        }
        mine.push_back(touch);
      }
    } else {
      // After began, a recognizer only gets the touches it took at began.
      mine = intersect(touches, recognizer->touches());
    }
    switch (which) {
      case Step::began: recognizer->handleTouchesBegan(mine, event); break;
      case Step::moved: recognizer->handleTouchesMoved(mine, event); break;
      case Step::ended: recognizer->handleTouchesEnded(mine, event); break;
      case Step::cancelled: recognizer->handleTouchesCancelled(mine, event); break;
    }
  }
  // Views are served after the recognizers, so a recognizer that wins in this step has already
  // cancelled them.
  deliverToViews(which, touches, event);
  // When no touch is left down, each finished participant gets a deferred reset.
  if (live_.empty()) {
    for (const auto& recognizer : participants_) {
      if (isFinal(recognizer->state())) scheduleReset(recognizer);
    }
  }
}

TouchDispatcher::ViewDelivery* TouchDispatcher::deliveryFor(const QWidget* widget) {
  for (ViewDelivery& delivery : deliveries_) {
    if (delivery.widget == widget) return &delivery;
  }
  return nullptr;
}

void TouchDispatcher::deliverToViews(Step which, const Touches& touches, const TouchEvent& event) {
  // Group the touches by the view they hit.
  std::vector<std::pair<QPointer<QWidget>, Touches>> groups;
  for (const TouchPtr& touch : touches) {
    auto found = std::find_if(groups.begin(), groups.end(), [&](const auto& group) { return group.first == touch->view; });
    if (found == groups.end()) {
      groups.push_back({touch->view, {touch}});
    } else {
      found->second.push_back(touch);
    }
  }
  // If a recognizer has already won, a view's new delivery starts cancelled and the view never
  // sees these touches.
  const bool anyRecognized = std::any_of(participants_.begin(), participants_.end(), [](const auto& recognizer) {
    return isActive(recognizer->state()) || recognizer->state() == GestureState::ended;
  });
  for (auto& [widget, group] : groups) {
    auto* target = dynamic_cast<TouchView*>(widget.data());
    if (target == nullptr) continue;
    ViewDelivery* delivery = deliveryFor(widget);
    if (which == Step::began && delivery == nullptr) {
      deliveries_.push_back(ViewDelivery{widget, target, {}, anyRecognized, false, {}, {}});
      delivery = &deliveries_.back();
      // Only the nearest ContentTouchDelaying ancestor decides, because the loop breaks at the
      // first one found.
      for (QWidget* up = widget->parentWidget(); up != nullptr && !delivery->cancelled; up = up->parentWidget()) {
        auto* delaying = dynamic_cast<ContentTouchDelaying*>(up);
        if (delaying == nullptr) continue;
        if (delaying->delaysTouchesOf(widget)) {
          delivery->held = true;
          std::weak_ptr<TouchDispatcher> weak = weak_from_this();
          const QWidget* key = widget;
          // After kContentTouchDelay the queued calls are released. The weak pointer turns the
          // timer into a no-op if the dispatcher is gone, and `key` is only used to look up the
          // delivery.
          delivery->timer = platform::MainQueue::shared()->after(
              std::chrono::duration_cast<platform::Duration>(kContentTouchDelay), [weak, key] {
                if (auto self = weak.lock()) self->releaseHeld(key);
              });
        }
        break;
      }
    }
    if (delivery == nullptr || delivery->cancelled) continue;
    if (which == Step::began) {
      for (const TouchPtr& touch : group) delivery->touches.push_back(touch);
    }
    const Touches copy = group;
    const TouchEvent eventCopy = event;
    TouchView* view = target;
    QPointer<QWidget> guard = widget;
    // The call carries copies of the touches and the event. The guard skips it if the view has
    // been deleted by the time it runs.
    auto call = [view, guard, which, copy, eventCopy] {
      if (guard == nullptr) return;
      switch (which) {
        case Step::began: view->touchesBegan(copy, eventCopy); break;
        case Step::moved: view->touchesMoved(copy, eventCopy); break;
        case Step::ended: view->touchesEnded(copy, eventCopy); break;
        case Step::cancelled: view->touchesCancelled(copy, eventCopy); break;
      }
    };
    // While held, began and moved calls are queued instead of delivered.
    if (delivery->held && which != Step::ended && which != Step::cancelled) {
      delivery->heldCalls.push_back(std::move(call));
      continue;
    }
    // When touches end or are cancelled while held, the queued calls run first and then the ending
    // call, so a short tap still reaches the view complete.
    if (delivery->held) releaseHeld(widget);  // a short touch: everything it did arrives now
    // Looked up again because the released calls ran view code, and the earlier pointer into
    // deliveries_ may no longer be valid.
    delivery = deliveryFor(widget);
    if (delivery == nullptr || delivery->cancelled) continue;
    call();
  }
  if (which == Step::ended || which == Step::cancelled) {
    // Finished touches leave every delivery, the cancelled ones included.
    for (ViewDelivery& delivery : deliveries_) {
      delivery.touches.erase(std::remove_if(delivery.touches.begin(), delivery.touches.end(),
                                            [&](const TouchPtr& touch) { return containsTouch(touches, touch); }),
                             delivery.touches.end());
    }
  }
  // A delivery stays while it is held or still has touches. A cancelled one therefore keeps
  // blocking its view until those touches end.
  deliveries_.erase(std::remove_if(deliveries_.begin(), deliveries_.end(),
                                   [](const ViewDelivery& delivery) {
                                     return delivery.widget == nullptr || (delivery.touches.empty() && !delivery.held);
                                   }),
                    deliveries_.end());
}

void TouchDispatcher::releaseHeld(const QWidget* widget) {
  ViewDelivery* delivery = deliveryFor(widget);
  if (delivery == nullptr || !delivery->held) return;
  delivery->held = false;
  delivery->timer.cancel();
  // The calls are moved out before they run, so calls that re-enter find an empty queue.
  auto calls = std::move(delivery->heldCalls);
  delivery->heldCalls.clear();
  if (delivery->cancelled) return;
  for (auto& call : calls) call();
}

void TouchDispatcher::cancelViews(const TouchEvent& event) {
  for (ViewDelivery& delivery : deliveries_) {
    if (delivery.cancelled) continue;
    delivery.cancelled = true;
    delivery.timer.cancel();
    // A delivery that was still held never sent anything to its view.
    const bool wasHeld = delivery.held;
    delivery.held = false;
    delivery.heldCalls.clear();
    // A view that never saw the touches (they were held back) has nothing to cancel.
    if (!wasHeld && delivery.widget != nullptr && !delivery.touches.empty()) {
      delivery.target->touchesCancelled(delivery.touches, event);
    }
  }
}

void TouchDispatcher::recognizerChanged(GestureRecognizer& recognizer) {
  auto self = shared_from_this();
  const GestureState state = recognizer.state();
  // Reaching began or ended makes this recognizer the winner.
  if (state == GestureState::began || state == GestureState::ended) {
    // The winner: everything else still possible fails, and the content loses its touches.
    const auto participants = participants_;
    for (const auto& other : participants) {
      // Itself, recognizers already past possible and recognizers that took no touches are left
      // alone.
      if (other.get() == &recognizer || other->state() != GestureState::possible || !other->engaged_) continue;
      if (recognizer.recognizesSimultaneouslyWith(*other)) continue;
      other->setState(GestureState::failed);
    }
    cancelViews(TouchEvent(live_));
  }
  if (state == GestureState::failed) {
    const auto participants = participants_;
    for (const auto& other : participants) {
      // A failure may unblock others that hold a state. applyHeldState checks again, so a
      // recognizer still waiting on another one stays held.
      if (other.get() != &recognizer && other->heldState_) other->applyHeldState();
    }
  }
  // If touches are still down, step schedules the reset once the last one lifts.
  if (isFinal(state) && live_.empty()) {
    for (const auto& participant : participants_) {
      if (participant.get() == &recognizer) scheduleReset(participant);
    }
  }
}

void TouchDispatcher::withdraw(GestureRecognizer& recognizer) {
  participants_.erase(std::remove_if(participants_.begin(), participants_.end(),
                                     [&](const auto& participant) { return participant.get() == &recognizer; }),
                      participants_.end());
}

void TouchDispatcher::scheduleReset(const std::shared_ptr<GestureRecognizer>& recognizer) {
  // A recognizer is queued only once per flush.
  for (const auto& pending : pendingResets_) {
    if (pending.lock() == recognizer) return;
  }
  pendingResets_.push_back(recognizer);
  std::weak_ptr<TouchDispatcher> weak = weak_from_this();
  // Deferred: the recognizer may be inside its own callback (a replay loop) when it finishes.
  runOnMain([weak] {
    if (auto self = weak.lock()) self->flushResets();
  });
}

void TouchDispatcher::flushResets() {
  // The list is moved out, so resets scheduled during the flush go into a fresh list.
  auto pending = std::move(pendingResets_);
  pendingResets_.clear();
  for (const auto& weak : pending) {
    auto recognizer = weak.lock();
    // Recognizers that have died or started a new sequence since scheduling are skipped.
    if (!recognizer || !isFinal(recognizer->state())) continue;
    // Withdrawn before resetting, so the next sequence gathers it again from its view.
    withdraw(*recognizer);
    recognizer->performReset();
  }
}

}  // namespace ui
