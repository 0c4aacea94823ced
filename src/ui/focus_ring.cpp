/*
 * Draws a keyboard focus outline as an overlay child of a window and keeps it placed over the
 * focused control. FocusRing watches every event in the application through an event filter.
 * Navigation keys in its window switch keyboardActive_ on, and any mouse, touch or tablet press
 * switches it off. Focus changes, focus-part property changes and moves, resizes, shows and hides
 * call setNeedsUpdate, which queues at most one update() at a time through runOnMain. update()
 * uses ringsFocusOf to decide whether to hide the ring or fit it around the focused widget's
 * visible part; the free functions keep that part in a dynamic property, whose changes reach the
 * same filter.
 */
#include "ui/focus_ring.h"

#include <QApplication>
#include <QDynamicPropertyChangeEvent>
#include <QKeyEvent>
#include <QPainter>

#include "ui/main_thread.h"
#include "ui/system_color.h"

namespace ui {

namespace {

// Where a widget keeps the part its keyboard is on (setFocusPart).
constexpr const char* kFocusPartProperty = "ui.focusPart";

// Keys with which people move between controls, and between the items of a list or grid.
bool isNavigationKey(int key) {
  switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      return true;
    default:
      return false;
  }
}

// The part of `widget` its ancestors show, in `window`'s coordinates.
QRect visibleRect(QWidget* widget, QWidget* window) {
  // Starts from the widget's own rect in window coordinates and cuts it down by each ancestor
  // below the window. For example, a 100x30 widget at (10,200) inside a viewport spanning y 0 to
  // 210 leaves a 100x10 rect.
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
  // The ring covers the widget plus a margin, so clicks must pass through it to the control
  // beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  hide();
  // Key events go to the focused widget and not to the ring, so the filter is installed on the
  // whole application. That is why every case below checks which window the event belongs to.
  qApp->installEventFilter(this);
  connect(qApp, &QApplication::focusChanged, this, [this] { setNeedsUpdate(); });
}

FocusRing::~FocusRing() {
  // The application object may already be gone when the window is torn down.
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
      // Presses anywhere in the application end keyboard mode, not only presses in this window.
      if (keyboardActive_) {
        keyboardActive_ = false;
        setNeedsUpdate();
      }
      break;
    case QEvent::DynamicPropertyChange:
      // The part of the ringed widget its keyboard is on moved.
      if (watched == target_ || watched == QApplication::focusWidget()) {
        if (static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == kFocusPartProperty) setNeedsUpdate();
      }
      break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ZOrderChange:
      // The ring's own setGeometry, show and raise would otherwise feed back into another update.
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
  // Returns false so the filter only observes and never consumes an event.
  return false;
}

void FocusRing::setNeedsUpdate() {
  // While a callback is queued, further requests return at once, so a burst of events results in a
  // single update(). QPointer drops the callback if the ring has been deleted meanwhile.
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
  // This also hides a ring left around a widget that lost focus or left keyboard mode.
  if (!ringsFocusOf(focus)) {
    target_ = nullptr;
    hide();
    return;
  }
  target_ = focus;
  QRect shown = visibleRect(focus, window_);
  // The part is in the widget's coordinates and is intersected with what the ancestors show. An
  // empty part yields an empty rect, which hides the ring.
  if (const QVariant part = focus->property(kFocusPartProperty); part.isValid()) {
    shown &= QRect(focus->mapTo(window_, part.toRect().topLeft()), part.toRect().size());
  }
  if (shown.isEmpty()) {
    hide();
    return;
  }
  // The margin is 3 pixels. A shown rect of 100x10 at (10,200) gives a ring at (7,197) of size
  // 106x16.
  const int margin = kWidth + kGap;
  setGeometry(shown.adjusted(-margin, -margin, margin, margin));
  show();
  // Raising on every update keeps the ring above presentations added to the window after it.
  raise();
  // Qualified call, because this class's own update() is the refitting method.
  QWidget::update();
}

FocusRing* FocusRing::of(const QWidget* widget) {
  if (widget == nullptr || widget->window() == nullptr) return nullptr;
  // Finds the ring by its object name among the window's direct children only.
  return widget->window()->findChild<FocusRing*>(QStringLiteral("focusRing"), Qt::FindDirectChildrenOnly);
}

void setFocusPart(QWidget* widget, const QRect& part) {
  if (widget == nullptr) return;
  const QVariant now = widget->property(kFocusPartProperty);
  // An unchanged value is not set again, so no property-change event and no ring update follow.
  if (now.isValid() && now.toRect() == part) return;
  widget->setProperty(kFocusPartProperty, part);
}

void clearFocusPart(QWidget* widget) {
  // Setting an invalid QVariant removes the dynamic property, which also sends
  // DynamicPropertyChange.
  if (widget != nullptr && widget->property(kFocusPartProperty).isValid()) widget->setProperty(kFocusPartProperty, QVariant());
}

bool ringsFocusPartOf(const QWidget* widget) {
  if (widget == nullptr) return false;
  const QVariant part = widget->property(kFocusPartProperty);
  const FocusRing* ring = FocusRing::of(widget);
  // An empty part counts as no part at all.
  return part.isValid() && !part.toRect().isEmpty() && ring != nullptr && ring->ringsFocusOf(widget);
}

void FocusRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(SystemColor::systemBlue(), kWidth);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // The pen is centred on the path, so insetting by half its width keeps the whole stroke inside
  // the ring widget.
  const qreal inset = kWidth / 2.0;
  painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 5, 5);
}

}  // namespace ui
