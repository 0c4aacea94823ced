#include "ui/animator.h"

#include <QAbstractAnimation>
#include <QPropertyAnimation>
#include <QWidget>

#include <cmath>
#include <optional>

namespace ui {

namespace {

bool gEnabled = true;          // GUI thread only
double gRunDurationSeconds = -1;  // the duration of the `run` being applied, -1 outside one

constexpr const char* kKeyPrefix = "ui.animation.";
std::optional<Spring> gRunSpring;  // the spring of the `run` being applied

// A property animation whose progress follows a spring (linear time in, spring position out).
class SpringAnimation : public QPropertyAnimation {
 public:
  SpringAnimation(QObject* target, const QByteArray& property, Spring spring, Seconds duration, QObject* parent)
      : QPropertyAnimation(target, property, parent), spring_(spring), duration_(duration) {}

 protected:
  QVariant interpolated(const QVariant& from, const QVariant& to, qreal progress) const override {
    const double eased = Animator::springProgress(spring_, duration_, progress);
    return QPropertyAnimation::interpolated(from, to, eased);
  }

 private:
  Spring spring_;
  Seconds duration_;
};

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

double Animator::springProgress(const Spring& spring, Seconds duration, double t) {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  // The stiffness is chosen so the spring has settled (to about 0.1 %) when the duration ends.
  const double seconds = std::max(duration.count(), 1e-3);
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
  if (gRunDurationSeconds <= 0) {
    target->setProperty(property.constData(), value);
    return;
  }
  QPropertyAnimation* animation = nullptr;
  if (gRunSpring) {
    animation = new SpringAnimation(target, property, *gRunSpring, Seconds(gRunDurationSeconds), target);
    animation->setEasingCurve(QEasingCurve::Linear);
  } else {
    animation = new QPropertyAnimation(target, property, target);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
  }
  animation->setDuration(static_cast<int>(gRunDurationSeconds * 1000));
  animation->setEndValue(value);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void Animator::add(QWidget* view, const QString& key, QAbstractAnimation* animation) {
  if (view == nullptr || animation == nullptr) return;
  remove(view, key);
  animation->setParent(view);
  animation->setObjectName(kKeyPrefix + key);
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
    old->setObjectName(QString());
    old->stop();
    old->deleteLater();
  }
}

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

}  // namespace ui
