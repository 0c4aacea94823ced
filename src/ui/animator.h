#pragma once
// Timed changes of views. `run` applies the changes at once; properties set inside it through
// `animate` move there over the duration (cosmetic only), and the completion comes by the platform's
// main-queue timer once the duration has passed, so tests that switch animations off see every
// completion after one drain and never wait on real time.
#include <QByteArray>
#include <QPointer>
#include <QStringList>
#include <QVariant>

#include <functional>

#include "ui/main_thread.h"

class QAbstractAnimation;
class QObject;
class QWidget;

namespace ui {

// A damped spring: a ratio of 1 settles without overshoot, below 1 it overshoots; the velocity is
// in units of the whole change per second.
struct Spring {
  double dampingRatio = 1.0;
  double initialVelocity = 0.0;
};

class Animator {
 public:
  // Runs on the GUI thread. `completion` receives true when the changes ran to their end.
  static void run(Seconds duration, const std::function<void()>& changes,
                  std::function<void(bool finished)> completion = {});
  // The same, with `animate` calls inside following the spring's curve instead of the usual ease.
  static void run(Seconds duration, Spring spring, const std::function<void()>& changes,
                  std::function<void(bool finished)> completion = {});
  // Where a spring of that duration stands at `t` (0 to 1 of the duration): 0 at 0, 1 at 1.
  static double springProgress(const Spring& spring, Seconds duration, double t);
  // Sets `property` of `target` to `value`: inside `run` with animations on it moves there over the
  // run's duration; otherwise it is set at once.
  static void animate(QObject* target, const QByteArray& property, const QVariant& value);

  // A number moved on the platform clock (so tests advance the virtual clock): inside `run` with
  // animations on, `apply` is called on the main queue about 60 times a second with values from
  // `from` to `to` following the run's curve (its spring, else the usual ease), the last call with
  // `to` exactly; otherwise `apply(to)` at once. One such animation per `owner` and `key`: a new
  // one or `stopValue` stops the one there without a further call; it goes with `owner`.
  static void animateValue(QObject* owner, const QString& key, double from, double to,
                           std::function<void(double)> apply);
  static void stopValue(QObject* owner, const QString& key);
  static bool isAnimatingValue(const QObject* owner, const QString& key);

  // Off in tests: every duration becomes 0 and `animate` sets values at once.
  static void setEnabledForTesting(bool enabled);
  static bool isEnabled();
  // The duration a caller asked for, or 0 while animations are off.
  static Seconds effective(Seconds duration);

  // Named animations of one view (shake, pulse, ...): adding under a key replaces the one there;
  // the view takes ownership, and a finished animation removes itself.
  static void add(QWidget* view, const QString& key, QAbstractAnimation* animation);
  static void remove(QWidget* view, const QString& key);
  static QStringList keys(const QWidget* view);
};

// A cross-fade of `view`'s contents: a snapshot of its current look lies over it and fades out over
// `duration` while the new contents show through (the snapshot ignores input). Nothing while
// animations are off or the view is hidden. Call it right before changing the contents.
void fadeTransition(QWidget* view, Seconds duration);

}  // namespace ui
