/*
 * Runs timed view changes. run sets a file-level duration, and in its spring overload a spring,
 * for the span of the changes callback. animate and animateValue read these globals to decide
 * whether to move over time or set at once. Property moves are QPropertyAnimations owned by their
 * target, eased by InOutQuad or springProgress. Numbers are ClockValueAnimation children of their
 * owner, stepped by a main-queue timer on the platform clock and found again by object name. Named
 * view animations and fadeTransition use the same name lookup under a separate prefix.
 */
#include "ui/animator.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>

#include <QAbstractAnimation>
#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/clock.h"
#include "platform/main_queue.h"
#include "platform/timer.h"

namespace ui {

namespace {

bool gEnabled = true;          // GUI thread only
// Saved and restored by run, so nested runs each see their own duration, and animate outside any
// run sets values at once.
double gRunDurationSeconds = -1;  // the duration of the `run` being applied, -1 outside one

constexpr const char* kKeyPrefix = "ui.animation.";
// Set only by the spring overload of run; nullopt means the InOutQuad ease.
std::optional<Spring> gRunSpring;  // the spring of the `run` being applied

// A property animation whose progress follows a spring (linear time in, spring position out).
class SpringAnimation : public QPropertyAnimation {
 public:
  SpringAnimation(QObject* target, const QByteArray& property, Spring spring, Seconds duration, QObject* parent)
      : QPropertyAnimation(target, property, parent), spring_(spring), duration_(duration) {}

 protected:
  // Qt passes progress already run through the easing curve, which animate sets to Linear for this
  // class. The spring therefore maps plain time to position, and values above 1 give overshoot.
  QVariant interpolated(const QVariant& from, const QVariant& to, qreal progress) const override {
    const double eased = Animator::springProgress(spring_, duration_, progress);
    return QPropertyAnimation::interpolated(from, to, eased);
  }

 private:
  Spring spring_;
  Seconds duration_;
};

constexpr const char* kValueKeyPrefix = "ui.value.";
// One frame at 60 per second: 1e9 / 60 rounds to 16,666,667 nanoseconds.
constexpr auto kValueFrame = std::chrono::nanoseconds(16'666'667);

// A number stepped by a main-queue timer on the platform clock; a child of its owner, named by key.
class ClockValueAnimation : public QObject {
 public:
  ClockValueAnimation(QObject* owner, const QString& key, Seconds duration, std::optional<Spring> spring,
                      double from, double to, std::function<void(double)> apply)
      : QObject(owner),
        duration_(duration),
        spring_(spring),
        from_(from),
        to_(to),
        apply_(std::move(apply)),
        clock_(platform::Clock::shared()),
        start_(clock_->now()) {
    // findValue matches on this name, and stop clears it, so a stopped animation awaiting deletion
    // is no longer found.
    setObjectName(kValueKeyPrefix + key);
    // The timer callback holds a QPointer, so a tick after this object is deleted does nothing.
    QPointer<ClockValueAnimation> self(this);
    timer_ = platform::Timer::start(platform::MainQueue::shared(),
                                    platform::TimerSchedule::repeating(kValueFrame, kValueFrame),
                                    [self] {
                                      if (self != nullptr) self->step();
                                    });
  }
  ~ClockValueAnimation() override { stop(); }

  void stop() {
    if (timer_) timer_->cancel();
    timer_.reset();
    setObjectName(QString());
  }

 private:
  void step() {
    const double elapsed = std::chrono::duration<double>(clock_->now() - start_).count();
    // Progress is the elapsed clock time over the duration, clamped to 0..1; 0.1 s elapsed of 0.25
    // s gives t = 0.4. A duration under 1e-6 s is floored to avoid dividing by zero, so such an
    // animation ends at its first tick.
    const double t = std::clamp(elapsed / std::max(duration_.count(), 1e-6), 0.0, 1.0);
    if (t >= 1.0) {
      // The last call: take this object out first, so `apply` may start another under the key.
      auto apply = std::move(apply_);
      const double to = to_;
      stop();
      deleteLater();
      if (apply) apply(to);
      return;
    }
    // A spring may pass 1 before settling, while InOutQuad stays within 0..1; from 10 to 20 at an
    // eased 0.5, apply gets 15.
    const double eased = spring_ ? Animator::springProgress(*spring_, duration_, t) : QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(t);
    if (apply_) apply_(from_ + (to_ - from_) * eased);
  }

  Seconds duration_;
  std::optional<Spring> spring_;
  double from_, to_;
  std::function<void(double)> apply_;
  std::shared_ptr<platform::Clock> clock_;
  platform::MonoTime start_;
  std::shared_ptr<platform::Timer> timer_;
};

// Scans only the owner's direct children, so an animation on a grandchild under the same key is
// not found.
ClockValueAnimation* findValue(const QObject* owner, const QString& key) {
  if (owner == nullptr) return nullptr;
  for (QObject* child : owner->children()) {
    if (child->objectName() == kValueKeyPrefix + key) return static_cast<ClockValueAnimation*>(child);
  }
  return nullptr;
}

QAbstractAnimation* findKeyed(const QWidget* view, const QString& key) {
  if (view == nullptr) return nullptr;
  return view->findChild<QAbstractAnimation*>(kKeyPrefix + key, Qt::FindDirectChildrenOnly);
}

}  // namespace

void Animator::setEnabledForTesting(bool enabled) { gEnabled = enabled; }
bool Animator::isEnabled() { return gEnabled; }

Seconds Animator::effective(Seconds duration) {
  return gEnabled ? duration : Seconds::zero();
}

// Applies changes at once, with the effective duration visible to animate. It then schedules
// completion(true) on the main queue after that duration, which is zero while animations are off,
// so completion always receives true.
void Animator::run(Seconds duration, const std::function<void()>& changes,
                   std::function<void(bool)> completion) {
  const Seconds used = effective(duration);
  const double outer = gRunDurationSeconds;
  gRunDurationSeconds = used.count();
  if (changes) changes();
  gRunDurationSeconds = outer;
  if (completion) {
    runOnMainAfter(used, [completion = std::move(completion)] { completion(true); });
  }
}

void Animator::run(Seconds duration, Spring spring, const std::function<void()>& changes,
                   std::function<void(bool)> completion) {
  const std::optional<Spring> outer = gRunSpring;
  gRunSpring = spring;
  run(duration, changes, std::move(completion));
  gRunSpring = outer;
}

// Closed-form position of a spring going from 0 to 1, critically or over-damped when zeta is at
// least 1, underdamped below. For zeta 1 over 0.5 s, omega is 14; at t = 0.5, time is 0.25 and x =
// 1 - 4.5 * exp(-3.5) ≈ 0.86.
double Animator::springProgress(const Spring& spring, Seconds duration, double t) {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  // The stiffness is chosen so the spring has settled (to about 0.1 %) when the duration ends.
  const double seconds = std::max(duration.count(), 1e-3);
  // The damping floor keeps omega finite and stops a zero ratio from oscillating without decay.
  const double zeta = std::max(spring.dampingRatio, 0.05);
  const double omega = 7.0 / (zeta * seconds);
  const double time = t * seconds;
  const double v0 = spring.initialVelocity;
  double x;
  if (zeta >= 1.0) {
    x = 1 - (1 + (omega - v0) * time) * std::exp(-omega * time);
  } else {
    const double damped = omega * std::sqrt(1 - zeta * zeta);
    x = 1 - std::exp(-zeta * omega * time) *
                (std::cos(damped * time) + ((zeta * omega - v0) / damped) * std::sin(damped * time));
  }
  return x;
}

void Animator::animate(QObject* target, const QByteArray& property, const QVariant& value) {
  if (target == nullptr) return;
  // Outside a run, or with animations off so the duration is 0, the property is set directly.
  if (gRunDurationSeconds <= 0) {
    target->setProperty(property.constData(), value);
    return;
  }
  QPropertyAnimation* animation = nullptr;
  if (gRunSpring) {
    // Parented to the target, so it goes with the target; DeleteWhenStopped frees it when it ends.
    animation = new SpringAnimation(target, property, *gRunSpring, Seconds(gRunDurationSeconds), target);
    animation->setEasingCurve(QEasingCurve::Linear);
  } else {
    animation = new QPropertyAnimation(target, property, target);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
  }
  // Seconds become Qt's milliseconds by truncation, so 0.25 s gives 250.
  animation->setDuration(static_cast<int>(gRunDurationSeconds * 1000));
  animation->setEndValue(value);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void Animator::animateValue(QObject* owner, const QString& key, double from, double to,
                            std::function<void(double)> apply) {
  if (owner == nullptr) return;
  // Any earlier animation under this key stops first, without a final apply, so two never write
  // the same value.
  stopValue(owner, key);
  if (gRunDurationSeconds <= 0 || from == to) {
    if (apply) apply(to);
    return;
  }
  // The start value is applied at once, so it shows before the first timer tick.
  if (apply) apply(from);
  // Owned by owner as a QObject child; it deletes itself after its final apply(to).
  new ClockValueAnimation(owner, key, Seconds(gRunDurationSeconds), gRunSpring, from, to, std::move(apply));
}

void Animator::stopValue(QObject* owner, const QString& key) {
  if (ClockValueAnimation* old = findValue(owner, key)) {
    old->stop();
    // deleteLater rather than delete, since this may run inside that animation's own apply
    // callback.
    old->deleteLater();
  }
}

bool Animator::isAnimatingValue(const QObject* owner, const QString& key) { return findValue(owner, key) != nullptr; }

void Animator::add(QWidget* view, const QString& key, QAbstractAnimation* animation) {
  if (view == nullptr || animation == nullptr) return;
  remove(view, key);
  animation->setParent(view);
  animation->setObjectName(kKeyPrefix + key);
  // Deletes itself when finished, which also drops it from keys().
  QObject::connect(animation, &QAbstractAnimation::finished, animation, &QObject::deleteLater);
  if (!gEnabled) {
    // No motion in tests: the animation counts as added until the next drain.
    QMetaObject::invokeMethod(animation, &QObject::deleteLater, Qt::QueuedConnection);
    return;
  }
  animation->start();
}

void Animator::remove(QWidget* view, const QString& key) {
  if (QAbstractAnimation* old = findKeyed(view, key)) {
    // The name is cleared first, so the pending deletion is never found under the key and a new
    // add under it is not removed.
    old->setObjectName(QString());
    old->stop();
    old->deleteLater();
  }
}

// Keys of the live named animations: direct children whose name has the prefix, with the prefix
// cut off, so "ui.animation.shake" gives "shake".
QStringList Animator::keys(const QWidget* view) {
  QStringList result;
  if (view == nullptr) return result;
  for (QAbstractAnimation* animation :
       view->findChildren<QAbstractAnimation*>(QString(), Qt::FindDirectChildrenOnly)) {
    const QString name = animation->objectName();
    if (name.startsWith(kKeyPrefix)) result << name.mid(int(qstrlen(kKeyPrefix)));
  }
  return result;
}

// Lays a grabbed image of the view over it as a child label and fades the label's opacity from 1
// to 0. The finished signal deletes the label, and the effect and the animation are its children.
void fadeTransition(QWidget* view, Seconds duration) {
  const Seconds used = Animator::effective(duration);
  if (view == nullptr || !view->isVisible() || used.count() <= 0) return;
  auto* snapshot = new QLabel(view);
  snapshot->setObjectName("ui.fadeSnapshot");
  snapshot->setPixmap(view->grab());
  snapshot->setGeometry(view->rect());
  snapshot->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* effect = new QGraphicsOpacityEffect(snapshot);
  effect->setOpacity(1);
  snapshot->setGraphicsEffect(effect);
  snapshot->show();
  snapshot->raise();
  // Contents added after this call come above it: keep the snapshot on top until it is gone.
  QPointer<QLabel> guard(snapshot);
  runOnMain([guard] {
    if (guard != nullptr) guard->raise();
  });
  auto* fade = new QPropertyAnimation(effect, "opacity");
  // Seconds become milliseconds by truncation, as in animate.
  fade->setDuration(static_cast<int>(used.count() * 1000));
  fade->setStartValue(1.0);
  fade->setEndValue(0.0);
  QObject::connect(fade, &QAbstractAnimation::finished, snapshot, &QObject::deleteLater);
  Animator::add(snapshot, "fade", fade);
  fade->start();
}

}  // namespace ui
