#pragma once
// The stock recognizers: pan, pinch, tap, long press and hover. Distances are in window pixels,
// times on the platform clock. GUI thread only.
#include <QPointF>

#include <limits>

#include "platform/dispatch_queue.h"
#include "ui/gesture_recognizer.h"

namespace ui {

// Movement a pan, tap or long press tolerates before it decides.
constexpr double kGestureSlop = 10.0;

// Begins once the followed touches (between the minimum and maximum count) moved 10 px together;
// ends when fewer than the minimum remain down. Touches beyond the maximum are ignored.
class PanGestureRecognizer : public GestureRecognizer {
 public:
  int minimumNumberOfTouches() const { return minimumTouches_; }
  void setMinimumNumberOfTouches(int count) { minimumTouches_ = count < 1 ? 1 : count; }
  int maximumNumberOfTouches() const { return maximumTouches_; }
  void setMaximumNumberOfTouches(int count) { maximumTouches_ = count < 1 ? 1 : count; }

  // Movement of the touches' centroid since the pan's touches came down, in `view`'s scale
  // (window pixels unless the view is transformed, which Qt widgets are not).
  QPointF translationIn(const QWidget* view) const;
  void setTranslation(const QPointF& translation, const QWidget* view);
  // Pixels per second, from the last two samples.
  QPointF velocityIn(const QWidget* view) const;

 protected:
  void touchesBegan(const Touches& touches, const TouchEvent& event) override;
  void touchesMoved(const Touches& touches, const TouchEvent& event) override;
  void touchesEnded(const Touches& touches, const TouchEvent& event) override;
  void touchesCancelled(const Touches& touches, const TouchEvent& event) override;
  void reset() override;

 private:
  QPointF centroid() const;
  void rebase();
  Touches counted() const;

  int minimumTouches_ = 1;
  int maximumTouches_ = std::numeric_limits<int>::max();
  QPointF accumulated_;
  QPointF anchor_;
  QPointF lastCentroid_;
  platform::MonoTime lastTime_{};
  QPointF velocity_;
};

// Two touches; scale is the distance between them over the distance when both were down.
class PinchGestureRecognizer : public GestureRecognizer {
 public:
  static constexpr double kStartDistance = 10.0;  // change of spread before a pinch begins, px

  double scale() const { return scale_; }
  void setScale(double scale) { scale_ = scale; }
  // The midpoint of the two touches.
  QPointF locationIn(const QWidget* view) const override;

 protected:
  void touchesBegan(const Touches& touches, const TouchEvent& event) override;
  void touchesMoved(const Touches& touches, const TouchEvent& event) override;
  void touchesEnded(const Touches& touches, const TouchEvent& event) override;
  void touchesCancelled(const Touches& touches, const TouchEvent& event) override;
  void reset() override;

 private:
  double spread() const;
  double startSpread_ = 0;
  double scale_ = 1;
  QPointF lastCentre_;
};

// The shared part of recognizers that follow one touch and tolerate a little movement.
class SingleTouchGestureRecognizer : public GestureRecognizer {
 public:
  // Where the touch is (plain location).
  QPointF locationIn(const QWidget* view) const override;

 protected:
  // Follows the touch of a one-touch begin; fails (and answers false) on a second touch.
  bool follow(const Touches& touches);
  // Reads the touch's new location; true once it strayed beyond the slop.
  bool strayed();
  bool isFollowed(const Touches& touches) const { return touch_ && containsTouch(touches, touch_); }
  void reset() override { touch_.reset(); }

  TouchPtr touch_;
  QPointF start_;
  QPointF last_;
};

// One touch lifted within 0.35 s and 10 px of where it came down.
class TapGestureRecognizer : public SingleTouchGestureRecognizer {
 public:
  static constexpr Seconds kMaximumDuration{0.35};

 protected:
  void touchesBegan(const Touches& touches, const TouchEvent& event) override;
  void touchesMoved(const Touches& touches, const TouchEvent& event) override;
  void touchesEnded(const Touches& touches, const TouchEvent& event) override;
  void touchesCancelled(const Touches& touches, const TouchEvent& event) override;

 private:
  platform::MonoTime startTime_{};
};

// One touch held 0.5 s within 10 px: began, then changed on moves, ended on lift.
class LongPressGestureRecognizer : public SingleTouchGestureRecognizer {
 public:
  static constexpr Seconds kMinimumPressDuration{0.5};
  ~LongPressGestureRecognizer() override { timer_.cancel(); }

 protected:
  void touchesBegan(const Touches& touches, const TouchEvent& event) override;
  void touchesMoved(const Touches& touches, const TouchEvent& event) override;
  void touchesEnded(const Touches& touches, const TouchEvent& event) override;
  void touchesCancelled(const Touches& touches, const TouchEvent& event) override;
  void reset() override;

 private:
  platform::CancelHandle timer_;
};

// The pointer over the view without a button down, or a pen in proximity: entering is began,
// moving changed, leaving ended. Fed by the touch adapter; takes no touches. Attaching it turns on
// mouse tracking for the view.
class HoverGestureRecognizer : public GestureRecognizer {
 public:
  bool receivesTouches() const override { return false; }
  // The plain location of the pointer.
  QPointF locationIn(const QWidget* view) const override;

  // Window coordinates of the top-level widget `window`.
  void hoverEntered(QWidget* window, const QPointF& inWindow);
  void hoverMoved(QWidget* window, const QPointF& inWindow);
  void hoverExited();
  bool isHovering() const { return hovering_; }

 protected:
  void reset() override { hovering_ = false; }
  void didAttach(QWidget* view) override;

 private:
  QPointer<QWidget> window_;
  QPointF location_;
  bool hovering_ = false;
};

}  // namespace ui
