#include "ui/animator.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>

#include <QAbstractAnimation>
#include <QPropertyAnimation>
#include <QWidget>

namespace ui {

namespace {

bool gEnabled = true;          // GUI thread only
double gRunDurationSeconds = -1;  // the duration of the `run` being applied, -1 outside one

constexpr const char* kKeyPrefix = "ui.animation.";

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

void Animator::animate(QObject* target, const QByteArray& property, const QVariant& value) {
  if (target == nullptr) return;
  if (gRunDurationSeconds <= 0) {
    target->setProperty(property.constData(), value);
    return;
  }
  auto* animation = new QPropertyAnimation(target, property, target);
  animation->setDuration(static_cast<int>(gRunDurationSeconds * 1000));
  animation->setEndValue(value);
  animation->setEasingCurve(QEasingCurve::InOutQuad);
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
  fade->setDuration(static_cast<int>(used.count() * 1000));
  fade->setStartValue(1.0);
  fade->setEndValue(0.0);
  QObject::connect(fade, &QAbstractAnimation::finished, snapshot, &QObject::deleteLater);
  Animator::add(snapshot, "fade", fade);
  fade->start();
}

}  // namespace ui
