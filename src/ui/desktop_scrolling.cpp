#include "ui/desktop_scrolling.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextEdit>

#include <cmath>
#include <optional>

#include "ui/focus_ring.h"
#include "ui/scroll_view.h"

namespace ui {

namespace {

constexpr const char* kDesktopScrollingProperty = "veltoDesktopScrolling";

// A text field or the text tool's canvas with a box open: Space types there.
bool takesText(const QWidget* widget) { return widget != nullptr && widget->testAttribute(Qt::WA_InputMethodEnabled); }

// Qt's text fields paste the selection on a middle click.
bool pastesOnMiddleClick(const QWidget* widget) {
  return qobject_cast<const QLineEdit*>(widget) != nullptr || qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
         qobject_cast<const QTextEdit*>(widget) != nullptr || qobject_cast<const QPlainTextEdit*>(widget) != nullptr;
}

bool canScroll(const QScrollBar* bar) { return bar != nullptr && bar->maximum() > bar->minimum(); }

// The scroll view, or Qt scroll area with desktop scrolling, whose visible area holds `widget`;
// none over a scroll area's own bars.
QAbstractScrollArea* scrollAreaAt(QWidget* widget) {
  for (QWidget* up = widget; up != nullptr; up = up->parentWidget()) {
    auto* area = qobject_cast<QAbstractScrollArea*>(up);
    if (area == nullptr) continue;
    if (dynamic_cast<ScrollView*>(area) == nullptr && !area->property(kDesktopScrollingProperty).toBool()) continue;
    QWidget* viewport = area->viewport();
    return widget == viewport || viewport->isAncestorOf(widget) ? area : nullptr;
  }
  return nullptr;
}

// Moves a Qt scroll area's bars (which count points) by a change of the offset.
void scrollBars(QAbstractScrollArea& area, QPointF delta) {
  QScrollBar* horizontal = area.horizontalScrollBar();
  QScrollBar* vertical = area.verticalScrollBar();
  horizontal->setValue(horizontal->value() + static_cast<int>(std::lround(delta.x())));
  vertical->setValue(vertical->value() + static_cast<int>(std::lround(delta.y())));
}

// The wheel of a Qt scroll area with desktop scrolling, on its viewport.
class DesktopWheel : public QObject {
 public:
  explicit DesktopWheel(QAbstractScrollArea* area) : QObject(area), area_(area) {
    area->viewport()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel || area_ == nullptr || watched != area_->viewport()) return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    if ((wheel->modifiers() & Qt::ControlModifier) != 0) {
      // Zooming is not a list's: the parents may have it.
      wheel->ignore();
      return true;
    }
    scrollBars(*area_, wheelDeltaFor(wheelScrollDistance(*wheel), canScroll(area_->verticalScrollBar()),
                                     canScroll(area_->horizontalScrollBar())));
    wheel->accept();
    return true;
  }

 private:
  QPointer<QAbstractScrollArea> area_;
};

}  // namespace

QPointF wheelDeltaFor(QPointF delta, bool scrollsVertically, bool scrollsHorizontally) {
  return delta.x() == 0 && !scrollsVertically && scrollsHorizontally ? QPointF(delta.y(), 0) : delta;
}

double wheelNotchPoints() { return QApplication::wheelScrollLines() * kWheelLinePoints; }

QPointF wheelScrollDistance(const QWheelEvent& event) {
  QPointF delta;
  if (!event.pixelDelta().isNull()) {
    delta = -QPointF(event.pixelDelta());
  } else {
    delta = -QPointF(event.angleDelta()) / kWheelNotch * wheelNotchPoints();
  }
  if ((event.modifiers() & Qt::ShiftModifier) != 0 && delta.x() == 0) delta = QPointF(delta.y(), 0);
  return delta;
}

void enableDesktopScrolling(QAbstractScrollArea* area) {
  if (area == nullptr || area->property(kDesktopScrollingProperty).toBool()) return;
  area->setProperty(kDesktopScrollingProperty, true);
  new DesktopWheel(area);
}

// Space held with a left drag, and a middle drag, pan the scroll area under the pointer. One
// application-wide filter; the press it takes never reaches touch routing, so nothing draws.
class DesktopPanning : public QObject {
 public:
  static DesktopPanning& shared() {
    static QPointer<DesktopPanning> instance;
    if (instance == nullptr) instance = new DesktopPanning(qApp);
    return *instance;
  }

  void install() {
    // Filters installed last see events first: ahead of every touch adapter installed so far.
    qApp->removeEventFilter(this);
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
        return keyPressed(static_cast<QKeyEvent*>(event));
      case QEvent::KeyRelease:
        return keyReleased(static_cast<QKeyEvent*>(event));
      case QEvent::ShortcutOverride: {
        // Held Space repeats: none of them is a shortcut.
        auto* key = static_cast<QKeyEvent*>(event);
        if (!spaceHeld_ || key->key() != Qt::Key_Space) return false;
        key->accept();
        return true;
      }
      case QEvent::ApplicationStateChange:
        // The release of Space or of the button may go to another application.
        if (QGuiApplication::applicationState() != Qt::ApplicationActive) {
          spaceHeld_ = false;
          endPan();
          updateCursor();
        }
        return false;
      case QEvent::Leave: {
        // Out of the window, the pointer is over none of its scroll views.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget->isWindow() && widget == pointerWindow_) {
          pointerWindow_ = nullptr;
          updateCursor();
        }
        return false;
      }
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::MouseButtonRelease: {
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (widget == nullptr) return false;
        pointerWindow_ = widget->window();
        pointerGlobal_ = mouse->globalPosition();
        // Stand-ins for touches and pens keep their own handling; they still tell where the
        // pointer is.
        if (mouse->source() != Qt::MouseEventNotSynthesized) return false;
        return mouseEvent(widget, mouse);
      }
      default:
        return false;
    }
  }

 private:
  explicit DesktopPanning(QObject* parent) : QObject(parent) {}

  bool keyPressed(QKeyEvent* key) {
    if (key->key() != Qt::Key_Space) return false;
    if (spaceHeld_) return true;
    if (key->isAutoRepeat()) return false;
    if ((key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier)) != 0) return false;
    if (takesText(QApplication::focusWidget()) || QApplication::activePopupWidget() != nullptr) return false;
    // The keyboard shows on an item of a list or grid: Space is that item's, as Return is.
    if (ringsFocusPartOf(QApplication::focusWidget())) return false;
    if (areaUnderPointer() == nullptr) return false;
    spaceHeld_ = true;
    updateCursor();
    return true;
  }

  bool keyReleased(QKeyEvent* key) {
    if (key->key() != Qt::Key_Space || !spaceHeld_) return false;
    if (key->isAutoRepeat()) return true;
    spaceHeld_ = false;
    updateCursor();
    return true;
  }

  bool mouseEvent(QWidget* receiver, QMouseEvent* mouse) {
    buttons_ = mouse->buttons();
    switch (mouse->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: {
        if (panning_ != nullptr) return true;
        // The widget under the press, as the touch adapter finds it (an event may be sent to the
        // window itself).
        QWidget* window = receiver->window();
        QWidget* hit = window->childAt(receiver->mapTo(window, mouse->position().toPoint()));
        if (hit == nullptr) hit = window;
        const bool middle = mouse->button() == Qt::MiddleButton && !pastesOnMiddleClick(hit);
        const bool space = mouse->button() == Qt::LeftButton && spaceHeld_;
        if (!middle && !space) return false;
        QAbstractScrollArea* area = scrollAreaAt(hit);
        if (area == nullptr) return false;
        beginPan(area, mouse->button(), mouse->globalPosition());
        return true;
      }
      case QEvent::MouseMove:
        if (panning_ == nullptr) {
          if (spaceHeld_) updateCursor();
          return false;
        }
        panBy(last_ - mouse->globalPosition());
        last_ = mouse->globalPosition();
        return true;
      case QEvent::MouseButtonRelease:
        if (panning_ == nullptr) {
          if (spaceHeld_) updateCursor();
          return false;
        }
        if (mouse->button() == panButton_) {
          endPan();
          updateCursor();
        }
        return true;
      default:
        return false;
    }
  }

  QAbstractScrollArea* areaUnderPointer() const {
    if (pointerWindow_ == nullptr) return nullptr;
    QWidget* hit = pointerWindow_->childAt(pointerWindow_->mapFromGlobal(pointerGlobal_).toPoint());
    return hit != nullptr ? scrollAreaAt(hit) : nullptr;
  }

  void beginPan(QAbstractScrollArea* area, Qt::MouseButton button, const QPointF& global) {
    panning_ = area;
    panButton_ = button;
    last_ = global;
    if (auto* view = dynamic_cast<ScrollView*>(area)) view->dragging_ = true;
    updateCursor();
  }

  void panBy(const QPointF& delta) {
    if (panning_ == nullptr || delta.isNull()) return;
    if (auto* view = dynamic_cast<ScrollView*>(panning_.data())) {
      view->scrollBy(delta);
    } else {
      scrollBars(*panning_, delta);
    }
  }

  void endPan() {
    if (auto* view = dynamic_cast<ScrollView*>(panning_.data())) view->dragging_ = false;
    panning_ = nullptr;
    panButton_ = Qt::NoButton;
  }

  // A closed hand while panning; an open one while Space is held over a scroll area and no stroke
  // is under way; otherwise the widgets' own cursors.
  void updateCursor() {
    std::optional<Qt::CursorShape> wanted;
    if (panning_ != nullptr) {
      wanted = Qt::ClosedHandCursor;
    } else if (spaceHeld_ && (buttons_ & Qt::LeftButton) == 0 && areaUnderPointer() != nullptr) {
      wanted = Qt::OpenHandCursor;
    }
    if (wanted == cursor_) return;
    if (!wanted) {
      QApplication::restoreOverrideCursor();
    } else if (cursor_) {
      QApplication::changeOverrideCursor(QCursor(*wanted));
    } else {
      QApplication::setOverrideCursor(QCursor(*wanted));
    }
    cursor_ = wanted;
  }

  bool spaceHeld_ = false;
  QPointer<QAbstractScrollArea> panning_;
  Qt::MouseButton panButton_ = Qt::NoButton;
  QPointF last_;
  QPointer<QWidget> pointerWindow_;
  QPointF pointerGlobal_;
  Qt::MouseButtons buttons_;
  std::optional<Qt::CursorShape> cursor_;
};

void ScrollView::installDesktopPanning() { DesktopPanning::shared().install(); }

}  // namespace ui
