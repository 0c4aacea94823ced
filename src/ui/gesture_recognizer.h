#pragma once
// Gesture recognizers and the dispatcher that feeds them touches and arbitrates between them.
// A recognizer attached to a view receives the touches of every sequence that begins on that view
// or a view inside it. When one recognizer recognizes, the others still possible fail (unless they
// were told to recognize simultaneously with it) and the hit view's own touches are cancelled.
// Recognizers in a final state are reset once every touch of their sequence has lifted. GUI thread
// only.
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dispatch_queue.h"
#include "ui/main_thread.h"
#include "ui/touch.h"

namespace ui {

enum class GestureState { possible = 0, began = 1, changed = 2, ended = 3, cancelled = 4, failed = 5 };
// Recognized is another name for ended (discrete gestures such as a tap go there from possible).
constexpr GestureState kGestureRecognized = GestureState::ended;

class TouchDispatcher;

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
 public:
  using Action = std::function<void(GestureRecognizer&)>;

  GestureRecognizer();
  virtual ~GestureRecognizer();
  GestureRecognizer(const GestureRecognizer&) = delete;
  GestureRecognizer& operator=(const GestureRecognizer&) = delete;

  // The view keeps its recognizers alive until it is destroyed or they are detached. A recognizer
  // is attached to at most one view; attaching moves it.
  void attach(QWidget* view);
  void detach();
  QWidget* view() const { return view_; }
  static std::vector<std::shared_ptr<GestureRecognizer>> recognizersOf(const QWidget* view);

  GestureState state() const { return state_; }

  bool isEnabled() const { return enabled_; }
  // Turning a recognizer off while it follows touches delivers touchesCancelled for them, then the
  // cancelled state (failed when it had not begun), then reset; the touches still down never come
  // back to it. Turned on again, it takes part from the next sequence on.
  void setEnabled(bool enabled);

  const std::vector<TouchType>& allowedTouchTypes() const { return allowedTouchTypes_; }
  // Takes effect for touches that begin after the change.
  void setAllowedTouchTypes(std::vector<TouchType> types) { allowedTouchTypes_ = std::move(types); }
  bool allowsTouchType(TouchType type) const;
  // When set, the first touch of a sequence fixes the type the recognizer accepts for the rest of it.
  bool requiresExclusiveTouchType() const { return requiresExclusiveTouchType_; }
  void setRequiresExclusiveTouchType(bool exclusive) { requiresExclusiveTouchType_ = exclusive; }

  // This recognizer may only recognize once `other` has failed; should `other` recognize, this one
  // fails.
  void requireToFail(const std::shared_ptr<GestureRecognizer>& other);
  // The two may be recognized together (a scroll view's pan and pinch).
  void setRecognizesSimultaneouslyWith(const std::shared_ptr<GestureRecognizer>& other);
  bool recognizesSimultaneouslyWith(const GestureRecognizer& other) const;

  // Called on began, changed, ended (recognized) and cancelled.
  void addTarget(Action action) { targets_.push_back(std::move(action)); }

  // Touches this recognizer follows now.
  const Touches& touches() const { return touches_; }
  int numberOfTouches() const { return static_cast<int>(touches_.size()); }
  // The centroid of the followed touches (plain locations), in `view`'s coordinates.
  virtual QPointF locationIn(const QWidget* view) const;

  // Entry points used by the dispatcher (and by tests that drive a recognizer directly): they keep
  // the followed touches up to date and call the overridable steps below.
  void handleTouchesBegan(const Touches& touches, const TouchEvent& event);
  void handleTouchesMoved(const Touches& touches, const TouchEvent& event);
  void handleTouchesEnded(const Touches& touches, const TouchEvent& event);
  void handleTouchesCancelled(const Touches& touches, const TouchEvent& event);
  // Back to possible with nothing followed, then the subclass's reset.
  void performReset();

  // Whether the recognizer takes part in touch sequences (hover recognizers do not).
  virtual bool receivesTouches() const { return true; }

 protected:
  virtual void touchesBegan(const Touches& touches, const TouchEvent& event) { (void)touches, (void)event; }
  virtual void touchesMoved(const Touches& touches, const TouchEvent& event) { (void)touches, (void)event; }
  virtual void touchesEnded(const Touches& touches, const TouchEvent& event) { (void)touches, (void)event; }
  virtual void touchesCancelled(const Touches& touches, const TouchEvent& event) { (void)touches, (void)event; }
  virtual void reset() {}
  // Called once the recognizer sits on `view`.
  virtual void didAttach(QWidget* view) { (void)view; }

  // Moves the state machine; runs the targets and tells the dispatcher. A recognition that waits
  // for a required failure is held until that recognizer fails.
  void setState(GestureState state);

 private:
  friend class TouchDispatcher;

  bool waitsForFailure() const;
  void applyHeldState();
  void forget(const Touches& touches);

  QPointer<QWidget> view_;
  GestureState state_ = GestureState::possible;
  std::optional<GestureState> heldState_;
  bool enabled_ = true;
  std::vector<TouchType> allowedTouchTypes_{TouchType::direct, TouchType::indirect, TouchType::pencil,
                                            TouchType::indirectPointer};
  bool requiresExclusiveTouchType_ = true;
  std::optional<TouchType> sequenceType_;
  std::vector<std::weak_ptr<GestureRecognizer>> requiredToFail_;
  std::vector<std::weak_ptr<GestureRecognizer>> simultaneous_;
  std::vector<Action> targets_;
  Touches touches_;
  bool engaged_ = false;  // received a touch since the last reset
  std::weak_ptr<TouchDispatcher> dispatcher_;
};

// Marks a view (a scroll view) that holds back touches on its content for a moment, so a pan can
// claim them first.
class ContentTouchDelaying {
 public:
  virtual ~ContentTouchDelaying() = default;
  virtual bool delaysTouchesOf(const QWidget* content) const = 0;
};

// Routes touch sequences to the recognizers on the hit view's path and to the hit view itself.
// One per window; tests may make their own and feed it synthetic touches.
class TouchDispatcher : public std::enable_shared_from_this<TouchDispatcher> {
 public:
  static constexpr Seconds kContentTouchDelay{0.15};

  static std::shared_ptr<TouchDispatcher> create() { return std::shared_ptr<TouchDispatcher>(new TouchDispatcher()); }
  ~TouchDispatcher();

  // Each touch's `view` is the view it hit when it began.
  void touchesBegan(const Touches& touches, const TouchEvent& event);
  void touchesMoved(const Touches& touches, const TouchEvent& event);
  void touchesEnded(const Touches& touches, const TouchEvent& event);
  void touchesCancelled(const Touches& touches, const TouchEvent& event);

  // Touches down now.
  const Touches& liveTouches() const { return live_; }
  bool isTracking() const { return !live_.empty(); }

 private:
  friend class GestureRecognizer;
  enum class Step { began, moved, ended, cancelled };
  struct ViewDelivery {
    QPointer<QWidget> widget;
    TouchView* target = nullptr;
    Touches touches;       // delivered (or held) touches not yet finished
    bool cancelled = false;
    bool held = false;     // waiting out the content delay
    std::vector<std::function<void()>> heldCalls;
    platform::CancelHandle timer;
  };

  TouchDispatcher() = default;
  void step(Step step, const Touches& touches, const TouchEvent& event);
  void deliverToViews(Step step, const Touches& touches, const TouchEvent& event);
  ViewDelivery* deliveryFor(const QWidget* widget);
  void releaseHeld(const QWidget* widget);
  void cancelViews(const TouchEvent& event);
  void recognizerChanged(GestureRecognizer& recognizer);
  void withdraw(GestureRecognizer& recognizer);
  void scheduleReset(const std::shared_ptr<GestureRecognizer>& recognizer);
  void flushResets();

  std::vector<std::shared_ptr<GestureRecognizer>> participants_;
  std::vector<std::weak_ptr<GestureRecognizer>> pendingResets_;
  std::vector<ViewDelivery> deliveries_;
  Touches live_;
};

}  // namespace ui
