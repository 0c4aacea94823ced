#pragma once
// Turns one touch on the canvas into one stroke. A finger's touch is held back for
// kDrawGestureDelay: a second touch meanwhile fails the recognizer (so a two-finger pan or pinch
// can take over); otherwise the delegate is asked to begin where the touch began, and everything
// the touch did meanwhile is replayed in order. A pen or the mouse has no second finger to wait
// for: its stroke begins on the next turn of the main queue, at the press. Every stroke begins
// where it was pressed, so the shapes, selections and moves that anchor on their first point
// start there at any speed.
// Locations are the touches' precise locations in the interested view, passed through a mapping
// (the canvas view's bounds). Every movement sample of an event is delivered. GUI thread only.

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "platform/dispatch_queue.h"
#include "ui/gesture_recognizer.h"
#include "ui/main_thread.h"

namespace velto {

inline constexpr ui::Seconds kDrawGestureDelay{0.1};

class DrawGestureRecognizerDelegate {
 public:
  virtual ~DrawGestureRecognizerDelegate() = default;
  // Starts a stroke; false refuses it (the recognizer then cancels).
  virtual bool drawGestureDidBegin(QPointF point) = 0;
  virtual void drawGestureDidMove(QPointF from, QPointF to) = 0;
  virtual void drawGestureDidEnd(QPointF point) = 0;
  virtual void drawGestureWasCancelled(QPointF point) = 0;
  // The accepted stroke is drawn with a pen.
  virtual void drawGestureDidUseStylus() = 0;
};

class DrawGestureRecognizer : public ui::GestureRecognizer {
 public:
  using Mapping = std::function<QPointF(QPointF)>;

  // `mapping` turns a point of `interestedView` into the delegate's coordinates (identity when
  // empty).
  static std::shared_ptr<DrawGestureRecognizer> create(std::weak_ptr<DrawGestureRecognizerDelegate> delegate,
                                                       QWidget* interestedView, Mapping mapping = {});
  ~DrawGestureRecognizer() override;

  std::shared_ptr<DrawGestureRecognizerDelegate> drawDelegate() const { return delegate_.lock(); }
  QWidget* interestedView() const { return interestedView_; }
  // Whether a touch waits out the delay now.
  bool isPending() const { return std::holds_alternative<Pending>(stage_); }
  bool isTracking() const { return std::holds_alternative<Tracking>(stage_); }
  // Runs `work` once no touch is followed: at once when none is, else on the main queue after the
  // cycle of the one followed now is over (every touch of it lifted, or the recognizer turned
  // off).
  void performWhenIdle(std::function<void()> work);

 protected:
  void touchesBegan(const ui::Touches& touches, const ui::TouchEvent& event) override;
  void touchesMoved(const ui::Touches& touches, const ui::TouchEvent& event) override;
  void touchesEnded(const ui::Touches& touches, const ui::TouchEvent& event) override;
  void touchesCancelled(const ui::Touches& touches, const ui::TouchEvent& event) override;
  void reset() override;

 private:
  struct Invalid {};
  struct Pending {
    ui::TouchPtr touch;
    QPointF start;  // where the touch began, in the delegate's coordinates
  };
  struct Tracking {
    ui::TouchPtr touch;
  };
  using TouchStage = std::variant<Invalid, Pending, Tracking>;

  struct DelayedTouch {
    enum class Kind { moved, ended, cancelled };
    Kind kind;
    QPointF from;  // moved only
    QPointF to;    // the point of every kind
  };

  DrawGestureRecognizer(std::weak_ptr<DrawGestureRecognizerDelegate> delegate, QWidget* interestedView,
                        Mapping mapping);

  void timerFired();
  // Asks the delegate to begin at the pending touch's start, then replays what it queued.
  void beginStroke();
  ui::TouchPtr followedTouch() const;
  QPointF location(const ui::Touch& touch) const;
  QPointF previousLocation(const ui::Touch& touch) const;

  std::weak_ptr<DrawGestureRecognizerDelegate> delegate_;
  QPointer<QWidget> interestedView_;
  Mapping mapping_;
  platform::CancelHandle timer_;
  std::vector<DelayedTouch> delayed_;
  TouchStage stage_ = Invalid{};
  std::vector<std::function<void()>> idleWork_;
};

}  // namespace velto
