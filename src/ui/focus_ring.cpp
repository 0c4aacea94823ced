#include "ui/focus_ring.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

#include "ui/main_thread.h"
#include "ui/system_color.h"

namespace ui {

namespace {

// Keys with which people move between controls.
bool isNavigationKey(int key) {
  switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
      return true;
    default:
      return false;
  }
}

// The part of `widget` its ancestors show, in `window`'s coordinates.
QRect visibleRect(QWidget* widget, QWidget* window) {
  QRect rect(widget->mapTo(window, QPoint(0, 0)), widget->size());
  for (QWidget* ancestor = widget->parentWidget(); ancestor != nullptr && ancestor != window;
       ancestor = ancestor->parentWidget()) {
    rect &= QRect(ancestor->mapTo(window, QPoint(0, 0)), ancestor->size());
  }
  return rect & window->rect();
}

}  // namespace

FocusRing::FocusRing(QWidget* window) : QWidget(window), window_(window) {
  setObjectName(QStringLiteral("focusRing"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  hide();
  qApp->installEventFilter(this);
  connect(qApp, &QApplication::focusChanged, this, [this] { setNeedsUpdate(); });
}

FocusRing::~FocusRing() {
  if (qApp != nullptr) qApp->removeEventFilter(this);
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget != nullptr && widget->window() == window_ &&
          isNavigationKey(static_cast<QKeyEvent*>(event)->key()) && !keyboardActive_) {
        keyboardActive_ = true;
        setNeedsUpdate();
      }
      break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
      if (keyboardActive_) {
        keyboardActive_ = false;
        setNeedsUpdate();
      }
      break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ZOrderChange:
      if (keyboardActive_ && watched != this && target_ != nullptr) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Any move of the target or one of its ancestors (a scroll, a layout) moves the ring.
        if (widget != nullptr && (widget == target_ || widget->isAncestorOf(target_) || widget->window() == window_)) {
          setNeedsUpdate();
        }
      }
      break;
    default:
      break;
  }
  return false;
}

void FocusRing::setNeedsUpdate() {
  if (pending_) return;
  pending_ = true;
  QPointer<FocusRing> self(this);
  runOnMain([self] {
    if (self == nullptr) return;
    self->pending_ = false;
    self->update();
  });
}

bool FocusRing::ringsFocusOf(const QWidget* widget) const {
  // Only a control Tab stops at: a dialog waiting before its first control holds the keyboard in
  // its view, which is no control to ring.
  return keyboardActive_ && window_ != nullptr && widget != nullptr &&
         widget == QApplication::focusWidget() && widget != window_ && widget->window() == window_ &&
         widget->isVisible() && widget != this && (widget->focusPolicy() & Qt::TabFocus) != 0;
}

void FocusRing::update() {
  QWidget* focus = QApplication::focusWidget();
  if (!ringsFocusOf(focus)) {
    target_ = nullptr;
    hide();
    return;
  }
  target_ = focus;
  const QRect shown = visibleRect(focus, window_);
  if (shown.isEmpty()) {
    hide();
    return;
  }
  const int margin = kWidth + kGap;
  setGeometry(shown.adjusted(-margin, -margin, margin, margin));
  show();
  raise();
  QWidget::update();
}

void FocusRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(SystemColor::systemBlue(), kWidth);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  const qreal inset = kWidth / 2.0;
  painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 5, 5);
}

}  // namespace ui
