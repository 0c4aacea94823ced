// The keyboard of a desktop dialog, as the window gives it to its presented panels. GUI thread only.
#include "ui/dialog_keys.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTextEdit>

#include <algorithm>

#include "ui/bar_button_item.h"
#include "ui/focus_ring.h"
#include "ui/navigation_controller.h"
#include "ui/navigation_item.h"
#include "ui/scroll_view.h"
#include "ui/view_controller.h"
#include "ui/window.h"

namespace ui {

namespace {

// Brings a control Tab moved to into view when a scroll area shows part of it.
void scrollToFocus(QWidget* panel, QWidget* focus) {
  for (QWidget* ancestor = focus->parentWidget(); ancestor != nullptr && ancestor != panel;
       ancestor = ancestor->parentWidget()) {
    if (auto* scroller = qobject_cast<QScrollArea*>(ancestor)) scroller->ensureWidgetVisible(focus, 8, 8);
    if (auto* scroll = qobject_cast<ScrollView*>(ancestor)) {
      scroll->scrollRectToVisible(QRectF(focus->mapTo(scroll->contentView(), QPoint()), focus->size()));
    }
  }
}

// The widgets Tab visits inside `root`, in the order of the focus chain.
std::vector<QWidget*> tabStops(QWidget* root) {
  std::vector<QWidget*> stops;
  for (QWidget* w = root->nextInFocusChain(); w != nullptr && w != root; w = w->nextInFocusChain()) {
    if (!root->isAncestorOf(w)) continue;
    if ((w->focusPolicy() & Qt::TabFocus) == 0 || !w->isEnabled() || !w->isVisibleTo(root)) continue;
    if (w->focusProxy() != nullptr) continue;  // its proxy is a stop of its own
    if (std::find(stops.begin(), stops.end(), w) == stops.end()) stops.push_back(w);
  }
  return stops;
}

bool takesText(const QWidget* widget) {
  return qobject_cast<const QLineEdit*>(widget) != nullptr || qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
         qobject_cast<const QTextEdit*>(widget) != nullptr || qobject_cast<const QPlainTextEdit*>(widget) != nullptr;
}

QPushButton* defaultButton(QWidget* root) {
  for (QPushButton* button : root->findChildren<QPushButton*>()) {
    if (button->isDefault() && button->isEnabled() && button->isVisibleTo(root)) return button;
  }
  return nullptr;
}

// A button Return presses when it has the focus: push buttons, not switches or segments.
QAbstractButton* pressableButton(QWidget* widget) {
  auto* button = qobject_cast<QAbstractButton*>(widget);
  if (button == nullptr || !button->isEnabled() || button->isCheckable()) return nullptr;
  if (qobject_cast<QCheckBox*>(button) != nullptr || qobject_cast<QRadioButton*>(button) != nullptr) return nullptr;
  return button;
}

// The item of a navigation stack's bar that confirms its top screen: the last enabled titled item
// on the right (Done, Create, Resize...).
std::shared_ptr<BarButtonItem> confirmingItem(ViewController* controller) {
  auto* navigation = qobject_cast<NavigationController*>(controller);
  ViewController* top = navigation != nullptr ? navigation->topViewController() : controller;
  if (top == nullptr) return nullptr;
  const BarButtonItems& items = top->navigationItem().rightBarButtonItems();
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    const auto& item = *it;
    if (item == nullptr || !item->isEnabled() || item->menu() != nullptr) continue;
    if (item->systemItem() == SystemItem::done || (!item->title().isEmpty() && !item->systemItem())) return item;
  }
  return nullptr;
}

}  // namespace

// Where the keyboard goes when a controller is presented: its first text field, else its default
// button, else (but for an alert, whose first button may be the one to avoid) its first stop.
QWidget* initialFocus(QWidget* root, ModalPresentationStyle style) {
  // A full screen is a screen, not a dialog: the keyboard goes to the screen itself when it takes
  // it, else to the window (the screen's key commands), never into its first field.
  if (style == ModalPresentationStyle::fullScreen) {
    return (root->focusPolicy() & Qt::ClickFocus) != 0 ? root : root->window();
  }
  const std::vector<QWidget*> stops = tabStops(root);
  for (QWidget* stop : stops) {
    if (takesText(stop)) return stop;
  }
  if (QPushButton* button = defaultButton(root)) return button;
  if (style != ModalPresentationStyle::alert && !stops.empty()) return stops.front();
  return root;
}

bool Window::handleKey(QWidget* target, QKeyEvent* event) {
  if (target->window() != this) return false;
  ViewController* top = topPresented();
  const int key = event->key();
  const Qt::KeyboardModifiers chord = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (top == nullptr) {
    // Return presses the button Tab went to, as Space does.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && chord == Qt::NoModifier) {
      if (QAbstractButton* button = pressableButton(focusRing_->target())) {
        button->click();
        return true;
      }
    }
    return false;
  }
  if (top->beingDismissed_) return false;
  QWidget* panel = top->panel_;
  if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && chord == Qt::NoModifier && panel != nullptr) {
    // Tab and Shift+Tab go round the presented panel's controls and never behind it.
    const std::vector<QWidget*> stops = tabStops(panel);
    if (stops.empty()) return true;
    const bool backwards = key == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier) != 0;
    QWidget* focus = QApplication::focusWidget();
    const auto at = std::find(stops.begin(), stops.end(), focus);
    const int count = static_cast<int>(stops.size());
    int next = backwards ? count - 1 : 0;
    if (at != stops.end()) {
      const int index = static_cast<int>(at - stops.begin());
      next = (index + (backwards ? count - 1 : 1)) % count;
    }
    QWidget* stop = stops[static_cast<std::size_t>(next)];
    stop->setFocus(backwards ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    scrollToFocus(panel, stop);
    return true;
  }
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && chord == Qt::NoModifier) return handleReturn(top, event);
  if (top->handlePresentedKey(key)) return true;
  if (key == Qt::Key_Escape) {
    switch (top->shownStyle_) {
      case ModalPresentationStyle::popover:
      case ModalPresentationStyle::pageSheet:
      case ModalPresentationStyle::formSheet:
        userDismiss(top);
        return true;
      default:
        break;
    }
  }
  return false;
}

bool Window::handleReturn(ViewController* top, QKeyEvent* event) {
  QWidget* panel = top->panel_;
  QWidget* focus = QApplication::focusWidget();
  const bool focusInside = panel != nullptr && focus != nullptr && panel->isAncestorOf(focus);
  if (focusInside) {
    if (QAbstractButton* button = pressableButton(focus)) {
      button->click();
      return true;
    }
    // A multi-line text takes its Return as a new line.
    if (auto* text = qobject_cast<QTextEdit*>(focus); text != nullptr && !text->isReadOnly()) return false;
    if (auto* text = qobject_cast<QPlainTextEdit*>(focus); text != nullptr && !text->isReadOnly()) return false;
    if (takesText(focus)) {
      // The field finishes its edit first (a typed sum becomes its value), then the dialog acts.
      QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text());
      forwardingKey_ = true;
      QApplication::sendEvent(focus, &copy);
      forwardingKey_ = false;
      if (topPresented() != top || top->beingDismissed_) return true;
    }
  }
  QPointer<ViewController> guard(top);
  if (top->handlePresentedKey(event->key())) return true;
  if (guard == nullptr || topPresented() != top || top->beingDismissed_) return true;
  if (panel != nullptr) {
    if (QPushButton* button = defaultButton(panel)) {
      button->click();
      return true;
    }
  }
  if (auto item = confirmingItem(top)) {
    item->trigger();
    return true;
  }
  if (top->shownStyle_ == ModalPresentationStyle::popover) {
    // Its changes took effect as they were made: Return closes it as a Done would.
    userDismiss(top);
    return true;
  }
  return false;
}

}  // namespace ui
